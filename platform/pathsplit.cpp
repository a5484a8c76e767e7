#include "pathsplit.h"
