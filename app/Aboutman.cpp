#include "Aboutman.h"
