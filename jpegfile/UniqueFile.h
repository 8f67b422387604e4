#pragma once

#include "fileio/UniqueFile.h"
