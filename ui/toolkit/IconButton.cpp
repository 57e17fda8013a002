#include "ui/toolkit/IconButton.h"
