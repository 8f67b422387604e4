#pragma once

#include <QIcon>

namespace korvane {

// The application icon in every size that is installed with the program.
QIcon AppIcon();

}  // namespace korvane
