#include "host/ui/frames/Fr_AMRFrame.h"

#include "host/engine/settings/Un_Registry.h"

#include <QMetaObject>

namespace ui {

namespace {

std::string Trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

TAMRFrame::TAMRFrame(QWidget* parent, QObject* owner) : QFrame(parent), owner_(owner) {}

std::string TAMRFrame::ClassName() const {
    std::string name = metaObject()->className();
    const auto pos = name.rfind("::");
    return pos == std::string::npos ? name : name.substr(pos + 2);
}

void TAMRFrame::GetRegistryKey(std::string& key) const {
    if (!Trimmed(StoredRegistryKey).empty()) {
        key = StoredRegistryKey;
        return;
    }
    if (const auto* owner = qobject_cast<const TAMRFrame*>(owner_)) {
        key = owner->RegistryKey() + "_\\" + ClassName();
        return;
    }
    if (const auto* parent = qobject_cast<const TAMRFrame*>(parentWidget())) {
        key = parent->RegistryKey() + "_\\" + ClassName();
        return;
    }
    key = engine::RegistryRootKey + "\\" + ClassName();
}

std::string TAMRFrame::RegistryKey() const {
    std::string key;
    GetRegistryKey(key);
    return key;
}

void TAMRFrame::FocusFrame() { setFocus(); }

}  // namespace ui
