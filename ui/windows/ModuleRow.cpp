#include "ui/windows/ModuleRow.h"
