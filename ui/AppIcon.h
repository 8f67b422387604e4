#pragma once

#include <QIcon>

// The application icon in every size that is installed with the program.
QIcon AppIcon();
