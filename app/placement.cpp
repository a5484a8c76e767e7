#include "placement.h"
