#include "ui/toolkit/KelvoTooltipWindow.h"
