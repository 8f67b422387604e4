// The settings the dialog remembers between starts.
#include "ui/KorvaneDlg.h"

#include "batch/QualityTarget.h"
#include "ui/KorvaneDlgParts.h"

#include <QComboBox>
#include <QSettings>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

namespace korvane {

using namespace dialog_parts;

namespace {

// What a remembered number outside its range comes back as.
enum class Range {
    // For sizeLimit, for example, a remembered number is taken over unchecked.
    Any,      // kept as it is
    // Used where the nearer end would be an arbitrary choice, as for the quality and the rotation.
    Default,  // its default
    // With the range 0 to 2 of the metadata setting, a stored 7 becomes 2 and a stored -1 becomes
    // 0.
    Clamp,    // the nearer end
};

// The rotation list itself holds the rotation: no member does.
struct RotationList {};

// Joins several lambdas into one visitor, from which std::visit picks by the type of the member
// pointer. A new alternative in the variant doesn't compile until both visitors below handle it.
template <typename... Calls>
struct Overloaded : Calls... {
    using Calls::operator()...;
};

}  // namespace

// One row of the table that drives both restoring and storing. The alternative held in member
// decides how the value is converted, so a further setting of a known type needs only a new row.
struct CKorvaneDlg::RememberedSetting {
    // The name in the store; a renamed key no longer finds the value remembered under the old one.
    const char* key;
    std::variant<std::string CKorvaneDlg::*, unsigned CKorvaneDlg::*, int CKorvaneDlg::*,
                 bool CKorvaneDlg::*, MetadataPolicy CKorvaneDlg::*, RotationList>
        member;
    int defaultValue = 0;          // a number's, or an index
    std::string defaultText = {};  // a text's
    Range range = Range::Any;
    int min = 0, max = 0;

    // Both ends belong to the range. The limits are cast to the value's own type first, so an
    // unsigned value is never compared with a signed one.
    template <typename Number>
    Number InRange(Number value) const {
        const auto low = static_cast<Number>(min), high = static_cast<Number>(max);
        if (range == Range::Clamp) return std::clamp(value, low, high);
        if (range == Range::Default && (value < low || value > high))
            return static_cast<Number>(defaultValue);
        return value;
    }
};

// In the order they are stored. Boxes are off by default.
const std::vector<CKorvaneDlg::RememberedSetting>& CKorvaneDlg::RememberedSettings() {
    // Built once, at the first call, and used for reading and writing alike, so the keys can't
    // drift apart. The upper limit 2 of metadata and qualityGoal matches the three entries their
    // lists get in CreateOptionControls; a fourth entry needs a higher limit here.
    static const std::vector<RememberedSetting> settings = {
        {.key = "sourceFolder", .member = &CKorvaneDlg::m_strSourceFolder},
        {.key = "resultFolder", .member = &CKorvaneDlg::m_strResultFolder},
        {.key = "quality",
         .member = &CKorvaneDlg::m_nQuality,
         .defaultValue = static_cast<int>(kDefaultQuality),
         .range = Range::Default,
         .min = static_cast<int>(kMinQuality),
         .max = static_cast<int>(kMaxQuality)},
        {.key = "resize", .member = &CKorvaneDlg::m_bResize},
        {.key = "sizeLimit",
         .member = &CKorvaneDlg::m_nSizeLimit,
         .defaultValue = static_cast<int>(kDefaultSizeLimit)},
        {.key = "rotation",
         .member = RotationList{},
         .defaultValue = RotateNone,
         .range = Range::Default,
         .min = RotateNone,
         .max = RotateAuto},
        {.key = "subfolders", .member = &CKorvaneDlg::m_bSubfolders},
        {.key = "metadata",
         .member = &CKorvaneDlg::m_metadata,
         .defaultValue = static_cast<int>(MetadataPolicy::Exif),
         .range = Range::Clamp,
         .min = 0,
         .max = 2},
        {.key = "noGps", .member = &CKorvaneDlg::m_bNoGps},
        {.key = "noEnlarge", .member = &CKorvaneDlg::m_bNoEnlarge},
        {.key = "skipExisting", .member = &CKorvaneDlg::m_bSkipExisting},
        {.key = "qualityGoal",
         .member = &CKorvaneDlg::m_nQualityGoal,
         .defaultValue = 0,
         .range = Range::Clamp,
         .min = 0,
         .max = 2},
        {.key = "qualityTarget", .member = &CKorvaneDlg::m_strQualityTarget},
        {.key = "qualityRange",
         .member = &CKorvaneDlg::m_strQualityRange,
         .defaultText = QualityRangeText(kDefaultRangeMin, kDefaultRangeMax)},
        {.key = "lossless", .member = &CKorvaneDlg::m_bLossless},
        {.key = "progressive", .member = &CKorvaneDlg::m_bProgressive},
        {.key = "trim", .member = &CKorvaneDlg::m_bTrim},
        {.key = "optionsShown", .member = &CKorvaneDlg::m_bOptionsShown},
    };
    return settings;
}

// Restoring writes into the controls, so they must have been created before. With a null store the
// dialog keeps its present values.
void CKorvaneDlg::SetSettingsStore(QSettings* store) {
    m_pSettings = store;
    if (store) RestoreSettings(*store);
}

// Fills the members from the table first and brings the controls up to date afterwards. A key the
// store lacks gives an invalid QVariant, which selects the row's default; for a box, toBool then
// gives false.
void CKorvaneDlg::RestoreSettings(QSettings& store) {
    for (const RememberedSetting& setting : RememberedSettings()) {
        const QVariant value = store.value(setting.key);
        std::visit(
            Overloaded{
                [&](std::string CKorvaneDlg::*text) {
                    // Only a missing key brings the default text. A text stored empty is valid and
                    // comes back empty.
                    this->*text =
                        ToUtf8(value.isValid() ? value.toString() : FromUtf8(setting.defaultText));
                },
                [&](unsigned CKorvaneDlg::*number) {
                    const unsigned read = value.isValid()
                                              ? value.toUInt()
                                              : static_cast<unsigned>(setting.defaultValue);
                    this->*number = setting.range == Range::Any ? read : setting.InRange(read);
                },
                [&](int CKorvaneDlg::*number) {
                    this->*number =
                        setting.InRange(value.isValid() ? value.toInt() : setting.defaultValue);
                },
                [&](bool CKorvaneDlg::*box) { this->*box = value.toBool(); },
                [&](MetadataPolicy CKorvaneDlg::*policy) {
                    // The range is applied before the cast, so a stored number outside 0 to 2
                    // never becomes a MetadataPolicy.
                    this->*policy = static_cast<MetadataPolicy>(
                        setting.InRange(value.isValid() ? value.toInt() : setting.defaultValue));
                },
                [&](RotationList) {
                    // Goes straight to the control, having no member to pass through. The list
                    // must already hold its entries, since an index beyond them would select
                    // nothing.
                    m_comboRotation->setCurrentIndex(
                        setting.InRange(value.isValid() ? value.toInt() : setting.defaultValue));
                },
            },
            setting.member);
    }
    // Carries the members to the controls, so it has to follow the loop; before it, the old values
    // would be shown.
    UpdateData(false);
    EnableCodingFields(true);
    // Options that are on are never hidden at a start.
    const bool anyOption = m_metadata != MetadataPolicy::Exif || m_bNoGps || m_bNoEnlarge ||
                           m_bSkipExisting || m_bLossless || m_bProgressive || m_nQualityGoal != 0;
    // ShowOptions also sets m_bOptionsShown. If the panel was stored as closed but noGps is on,
    // the panel opens and is remembered as open at the next store.
    ShowOptions(m_bOptionsShown || anyOption);
}

// Writes the members, not what the fields show, except for the rotation. The caller has to bring
// the fields into the members first.
void CKorvaneDlg::StoreSettings(QSettings& store) {
    for (const RememberedSetting& setting : RememberedSettings())
        std::visit(
            Overloaded{
                [&](std::string CKorvaneDlg::*text) {
                    store.setValue(setting.key, FromUtf8(this->*text));
                },
                [&](unsigned CKorvaneDlg::*number) { store.setValue(setting.key, this->*number); },
                [&](int CKorvaneDlg::*number) { store.setValue(setting.key, this->*number); },
                [&](bool CKorvaneDlg::*box) { store.setValue(setting.key, this->*box); },
                [&](MetadataPolicy CKorvaneDlg::*policy) {
                    // Stored as a plain number, which RestoreSettings reads back with toInt;
                    // renumbering the policies would change the meaning of settings already
                    // stored.
                    store.setValue(setting.key, static_cast<int>(this->*policy));
                },
                [&](RotationList) { store.setValue(setting.key, m_comboRotation->currentIndex()); },
            },
            setting.member);
    // Writes to permanent storage now instead of at some later turn of the event loop.
    store.sync();
}

}  // namespace korvane
