// The settings the dialog remembers between starts.
#include "ui/KorvaneDlg.h"

#include "ui/KorvaneDlgParts.h"

#include <QComboBox>
#include <QSettings>

#include <algorithm>

namespace korvane {

using namespace dialog_parts;

void CKorvaneDlg::SetSettingsStore(QSettings* store) {
    m_pSettings = store;
    if (store) RestoreSettings(*store);
}

void CKorvaneDlg::RestoreSettings(QSettings& store) {
    m_strSourceFolder = ToUtf8(store.value("sourceFolder").toString());
    m_strResultFolder = ToUtf8(store.value("resultFolder").toString());
    const unsigned quality = store.value("quality", 80u).toUInt();
    m_nQuality = quality >= kMinQuality && quality <= kMaxQuality ? quality : 80;
    m_bResize = store.value("resize", false).toBool();
    m_nSizeLimit = store.value("sizeLimit", 1024u).toUInt();
    m_bSubfolders = store.value("subfolders", false).toBool();
    m_metadata = static_cast<MetadataPolicy>(std::clamp(store.value("metadata", 0).toInt(), 0, 2));
    m_bNoGps = store.value("noGps", false).toBool();
    m_bNoEnlarge = store.value("noEnlarge", false).toBool();
    m_bSkipExisting = store.value("skipExisting", false).toBool();
    m_nQualityGoal = std::clamp(store.value("qualityGoal", 0).toInt(), 0, 2);
    m_strQualityTarget = ToUtf8(store.value("qualityTarget").toString());
    m_strQualityRange = ToUtf8(store.value("qualityRange", QStringLiteral("40-95")).toString());
    m_bLossless = store.value("lossless", false).toBool();
    m_bProgressive = store.value("progressive", false).toBool();
    m_bTrim = store.value("trim", false).toBool();
    UpdateData(false);
    const int rotation = store.value("rotation", int(RotateNone)).toInt();
    m_comboRotation->setCurrentIndex(
        rotation >= 0 && rotation < m_comboRotation->count() ? rotation : int(RotateNone));
    EnableCodingFields(true);
    // Options that are on are never hidden at a start.
    const bool anyOption = m_metadata != MetadataPolicy::Exif || m_bNoGps || m_bNoEnlarge ||
                           m_bSkipExisting || m_bLossless || m_bProgressive || m_nQualityGoal != 0;
    ShowOptions(store.value("optionsShown", false).toBool() || anyOption);
}

void CKorvaneDlg::StoreSettings(QSettings& store) {
    store.setValue("sourceFolder", FromUtf8(m_strSourceFolder));
    store.setValue("resultFolder", FromUtf8(m_strResultFolder));
    store.setValue("quality", m_nQuality);
    store.setValue("resize", m_bResize);
    store.setValue("sizeLimit", m_nSizeLimit);
    store.setValue("rotation", m_comboRotation->currentIndex());
    store.setValue("subfolders", m_bSubfolders);
    store.setValue("metadata", static_cast<int>(m_metadata));
    store.setValue("noGps", m_bNoGps);
    store.setValue("noEnlarge", m_bNoEnlarge);
    store.setValue("skipExisting", m_bSkipExisting);
    store.setValue("qualityGoal", m_nQualityGoal);
    store.setValue("qualityTarget", FromUtf8(m_strQualityTarget));
    store.setValue("qualityRange", FromUtf8(m_strQualityRange));
    store.setValue("lossless", m_bLossless);
    store.setValue("progressive", m_bProgressive);
    store.setValue("trim", m_bTrim);
    store.setValue("optionsShown", m_bOptionsShown);
    store.sync();
}

}  // namespace korvane
