#include "ui/toolkit/FillSlider.h"
