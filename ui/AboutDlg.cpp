/*
 * Builds a small fixed-size dialog from coordinates given in dialog units. The constructor does
 * all the work: it sets the font, makes a unit converter from that font, and then places the icon,
 * two labels and the button with it. The children have the dialog as their parent, so Qt deletes
 * them along with it. A click on the button ends the dialog through accept().
 */
#include "ui/AboutDlg.h"

#include "KorvaneVersion.h"

#include "i18n/Messages.h"
#include "ui/AppIcon.h"
#include "ui/DialogUnits.h"
#include "ui/Resource.h"
#include "ui/Translate.h"

#include <QLabel>
#include <QPushButton>

namespace korvane {

namespace {

QLabel* AddText(QWidget* parent, const CDialogUnits& units, const QString& text, QRect rect) {
    auto* label = new QLabel(text, parent);
    // Stops Qt from detecting rich text, so markup characters in a translation show as typed.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(units.ToPixels(rect.x(), rect.y(), rect.width(), rect.height()));
    return label;
}

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("IDD_ABOUTBOX"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle(TrQ("Korvane 정보"));
    setFont(DialogFont());
    // Has to come after setFont(), because the sizes and positions below are converted with the
    // font in force here.
    const CDialogUnits units(font());
    setFixedSize(units.ToPixelsX(223), units.ToPixelsY(40));

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    const QRect iconRect = units.ToPixels(10, 10, 20, 20);
    icon->setGeometry(iconRect);
    icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    icon->setPixmap(AppIcon().pixmap(32, 32));

    // The version number comes from the build; the sentence around it is translated.
    AddText(this, units, QString::asprintf(Tr("Korvane 버전 %s"), KORVANE_VERSION_SHORT),
            QRect(40, 10, 112, 8))
        ->setObjectName(QStringLiteral("aboutVersion"));
    AddText(this, units, TrQ("Copyright (C) 2026 Korvane 개발팀"), QRect(40, 25, 131, 8))
        ->setObjectName(QStringLiteral("aboutMaker"));

    auto* ok = new QPushButton(TrQ("확인"), this);
    ok->setObjectName(QStringLiteral("IDOK"));
    ok->setProperty("controlId", IDOK);
    ok->setGeometry(units.ToPixels(174, 7, 42, 26));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    ok->setFocus();
}

}  // namespace korvane
