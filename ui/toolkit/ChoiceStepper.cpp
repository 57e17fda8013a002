#include "ui/toolkit/ChoiceStepper.h"
