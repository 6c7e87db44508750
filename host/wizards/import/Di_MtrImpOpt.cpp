/*
 * Adds the channel choice to the base options dialog. LoadOptions() reads the channels into
 * channels_ and fills the combo box in the same order, so a combo index is also an index into
 * channels_. CBChannelChange() turns that index into channelId_, which AssignImportedFields()
 * passes to the merge.
 */
#include "host/wizards/import/Di_MtrImpOpt.h"

#include "host/engine/database/Dm_Main.h"
#include "host/engine/database/Dm_ReadersMain.h"

#include <QComboBox>

#include <algorithm>

namespace wizards {

bool TDiMtrImpOpt::Execute(engine::TDmReadersMain& dm, const std::string& registryKey, QWidget* parent) {
    TDiMtrImpOpt dialog(dm, parent);
    dialog.SetRegistryKey(registryKey);
    dialog.LoadOptions();
    const bool ok = dialog.exec() == QDialog::Accepted;
    // Runs after Cancel as well, so the choices are remembered either way.
    dialog.SaveOptions();
    return ok;
}

void TDiMtrImpOpt::LoadOptions() {
    TDiReadersMtrImpOpt::LoadOptions();
    channels_.clear();
    const engine::TRowSet rows = engine::ReadRows(dm_.DbMain().Db(), engine::kSqlImpChn);
    for (const auto& r : rows.rows) {
        const auto* id = std::get_if<std::int64_t>(&r[0]);
        const auto* name = std::get_if<std::string>(&r[1]);
        // A row without an integer ID is left out; one without a name is still listed, with an
        // empty caption.
        if (id) channels_.emplace_back(name ? *name : std::string(), *id);
    }
    std::sort(channels_.begin(), channels_.end());
    CBChannel->clear();
    CBChannel->setEnabled(!channels_.empty());
    for (const auto& [name, id] : channels_) CBChannel->addItem(QString::fromStdString(name));
    if (!channels_.empty()) CBChannel->setCurrentIndex(0);
    // On the first load the signal is not connected yet, so channelId_ is set by this call; with
    // no channels it ends up without a value.
    CBChannelChange();
    connect(CBChannel, &QComboBox::currentIndexChanged, this, &TDiMtrImpOpt::CBChannelChange, Qt::UniqueConnection);
}

void TDiMtrImpOpt::SaveOptions() { TDiReadersMtrImpOpt::SaveOptions(); }

void TDiMtrImpOpt::CBChannelChange() {
    const int i = CBChannel->currentIndex();
    channelId_ = i >= 0 && i < static_cast<int>(channels_.size()) ? std::optional<std::int64_t>(channels_[i].second)
                                                                  : std::nullopt;
}

void TDiMtrImpOpt::AssignImportedFields(TMergeOptions& options) {
    TDiReadersMtrImpOpt::AssignImportedFields(options);
    options.channelId = channelId_;
}

}  // namespace wizards
