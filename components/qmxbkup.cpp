#include "qmxbkup.h"
