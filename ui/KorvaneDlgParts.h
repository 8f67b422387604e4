#pragma once

// What the dialog's source files share: ui/KorvaneDlg.cpp (its handlers and
// data exchange), KorvaneDlgLayout.cpp (its controls), KorvaneDlgHost.cpp
// (the engine's host operations) and KorvaneDlgSettings.cpp (the remembered
// settings).

#include "batch/QualityTarget.h"

#include <QString>
#include <QVariant>
#include <QWidget>

#include <string>

namespace korvane::dialog_parts {

// The start button's caption while no run lasts.
extern const char* const kStartCaption;

// The quality field takes what the command line takes.
constexpr unsigned kMinQuality = kLowestQuality;
constexpr unsigned kMaxQuality = kHighestQuality;

inline QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string ToUtf8(const QString& text) {
    return text.toUtf8().toStdString();
}

inline void TagControl(QWidget* widget, int id, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setProperty("controlId", id);
}

}  // namespace korvane::dialog_parts
