/*
 * Carries values between a dialog's widgets and its variables, in the direction held by a shared
 * CDataExchange object. The caller runs the DDX and DDV functions one after another on that
 * object, and each returns at once when an earlier one has failed. The number exchange parses its
 * text with ParseUnsigned; it and the range check report through Fail, which returns to the field
 * last prepared.
 */
#include "ui/DataExchange.h"

#include "ui/MessageBox.h"
#include "ui/Translate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include <limits>

namespace korvane {

namespace {

const char* const kNotAnUnsignedNumber = TrNoop("0 이상의 정수를 입력하십시오.");
const char* const kOutOfRange = TrNoop("%1과 %2 사이의 정수를 입력하십시오.");

// Leaves the cursor, selection and undo history alone when nothing changes.
void SetTextIfChanged(QLineEdit* edit, const QString& text) {
    if (edit->text() != text) edit->setText(text);
}

}  // namespace

void CDataExchange::Fail(const QString& message) {
    m_failed = true;
    ShowMessageBox(m_dialog, message);
    if (m_lastField) {
        m_lastField->setFocus(Qt::OtherFocusReason);
        m_lastField->selectAll();
    }
}

// Takes the whole text or nothing: " +80 " gives 80, while "+", "8 0" and an empty text fail and
// leave value as it was.
bool ParseUnsigned(const QString& text, unsigned& value) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto isBlank = [&](qsizetype at) { return text[at] == u' ' || text[at] == u'\t'; };
    while (i < n && isBlank(i))
        ++i;
    if (i < n && text[i] == u'+') ++i;
    unsigned long long number = 0;
    const qsizetype firstDigit = i;
    while (i < n && text[i] >= u'0' && text[i] <= u'9') {
        number = number * 10 + static_cast<unsigned>(text[i].unicode() - u'0');
        // Checked after each digit, so the next multiplication by ten cannot overflow 64 bits;
        // 4294967296 fails on its last digit.
        if (number > std::numeric_limits<unsigned>::max()) return false;
        ++i;
    }
    if (i == firstDigit) return false;
    while (i < n && isBlank(i))
        ++i;
    if (i != n) return false;
    value = static_cast<unsigned>(number);
    return true;
}

void DDX_Text(CDataExchange* pDX, QLineEdit* field, std::string& value) {
    if (pDX->Failed()) return;
    pDX->PrepareEditCtrl(field);
    if (pDX->m_bSaveAndValidate)
        value = field->text().toUtf8().toStdString();
    else
        SetTextIfChanged(field, QString::fromUtf8(value.data(), qsizetype(value.size())));
}

void DDX_Text(CDataExchange* pDX, QLineEdit* field, unsigned& value) {
    if (pDX->Failed()) return;
    pDX->PrepareEditCtrl(field);
    if (!pDX->m_bSaveAndValidate) {
        SetTextIfChanged(field, QString::number(value));
        return;
    }
    unsigned number = 0;
    if (!ParseUnsigned(field->text(), number)) {
        pDX->Fail(TrQ(kNotAnUnsignedNumber));
        return;
    }
    value = number;
}

// Must follow the DDX_Text of the same field, since Fail moves the focus to the last text field
// exchanged. Both limits are allowed: with 1 and 100, 100 passes and 101 fails.
void DDV_MinMaxUInt(CDataExchange* pDX, unsigned value, unsigned minValue, unsigned maxValue) {
    if (pDX->Failed() || !pDX->m_bSaveAndValidate) return;
    if (value < minValue || value > maxValue)
        pDX->Fail(TrQ(kOutOfRange).arg(minValue).arg(maxValue));
}

void DDX_Check(CDataExchange* pDX, QCheckBox* box, bool& value) {
    if (pDX->Failed()) return;
    if (pDX->m_bSaveAndValidate)
        value = box->isChecked();
    else
        box->setChecked(value);
}

void DDX_CBIndex(CDataExchange* pDX, QComboBox* combo, int& index) {
    if (pDX->Failed()) return;
    // This is -1 when nothing is selected.
    if (pDX->m_bSaveAndValidate)
        index = combo->currentIndex();
    else
        combo->setCurrentIndex(index);
}

}  // namespace korvane
