// The base of every frame: where it keeps its settings and how it takes the focus.
#pragma once

#include <QFrame>

#include <string>

namespace ui {

class TAMRFrame : public QFrame {
    Q_OBJECT
public:
    // Owner is the object that frees the frame (may differ from the parent
    // widget, as for frames docked into a panel); nullptr when there is none.
    TAMRFrame(QWidget* parent, QObject* owner = nullptr);

    // A key set here wins over the derived one; blank means derive it.
    std::string StoredRegistryKey;

    // The settings key: the stored key, else the owning or parent frame's key
    // + "_\" + this class's name, else RegistryRootKey + "\" + the class name.
    virtual void GetRegistryKey(std::string& key) const;
    std::string RegistryKey() const;
    virtual void FocusFrame();

    QObject* Owner() const { return owner_; }
    // The class name without its namespace.
    std::string ClassName() const;

private:
    QObject* owner_;
};

}  // namespace ui
