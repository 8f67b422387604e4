#include "batch/BatchEngine.h"
