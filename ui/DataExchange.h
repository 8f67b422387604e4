#pragma once

#include <QString>

#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QWidget;

namespace korvane {

// One exchange between a dialog's controls and its members, in either
// direction. When reading, the first field that fails its check ends the
// exchange: the user is told why, the field gets the focus with its whole
// text selected, and the later steps do nothing.
class CDataExchange {
public:
    CDataExchange(QWidget* dialog, bool saveAndValidate)
        : m_bSaveAndValidate(saveAndValidate), m_dialog(dialog) {}

    const bool m_bSaveAndValidate;

    bool Failed() const { return m_failed; }
    // The field the last text exchange went through; the range checks
    // report their failures there.
    void PrepareEditCtrl(QLineEdit* field) { m_lastField = field; }
    void Fail(const QString& message);

private:
    QWidget* m_dialog;
    QLineEdit* m_lastField = nullptr;
    bool m_failed = false;
};

// A text field and a UTF-8 string.
void DDX_Text(CDataExchange* pDX, QLineEdit* field, std::string& value);
// A text field and an unsigned decimal number (blanks around it and a plus
// sign allowed; nothing beyond 32 bits).
void DDX_Text(CDataExchange* pDX, QLineEdit* field, unsigned& value);
// A check of the number just read; only when reading.
void DDV_MinMaxUInt(CDataExchange* pDX, unsigned value, unsigned minValue, unsigned maxValue);
// A check box and a flag.
void DDX_Check(CDataExchange* pDX, QCheckBox* box, bool& value);

// A drop-down list's selection and its index.
void DDX_CBIndex(CDataExchange* pDX, QComboBox* combo, int& index);

// The parse behind the number exchange.
bool ParseUnsigned(const QString& text, unsigned& value);

}  // namespace korvane
