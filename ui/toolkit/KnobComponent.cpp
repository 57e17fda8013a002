#include "ui/toolkit/KnobComponent.h"
