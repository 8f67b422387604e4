#pragma once

#include "i18n/Messages.h"

#include <QString>

namespace korvane {

// Tr for Qt: the translation of a Korean message id as a QString.
inline QString TrQ(const char* korean) {
    return QString::fromUtf8(Tr(korean));
}

// TrN for Qt: the plural form for n.
inline QString TrQN(const char* korean, unsigned long n) {
    return QString::fromUtf8(TrN(korean, n));
}

}  // namespace korvane
