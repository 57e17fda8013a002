#include "ui/toolkit/SallowenLookAndFeel.h"
