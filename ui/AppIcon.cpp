/*
 * Collects six square PNG resources, 16 to 256 pixels, into one QIcon.
 */
#include "ui/AppIcon.h"

namespace korvane {

QIcon AppIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/korvane-%1.png").arg(size), QSize(size, size));
    return icon;
}

}  // namespace korvane
