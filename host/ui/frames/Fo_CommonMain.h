// The base of the hidden main form: the hub that every notification of the
// program passes through.
//
// The main form is never shown. It implements the engine's notifier: a
// message posted from any thread becomes one TAMRMessageEvent (one event
// type per message number) in the main thread's queue, so dropping queued
// duplicates is removePostedEvents. The handlers (TFoMain) route each
// message to the open windows that must hear of it.
//
// Windows that take notifications register here with their class of window
// (views, record editors, chart and export windows); client frames are in
// FrameList with their object kind. A registration ends by itself when the
// object is destroyed, and Qt discards events posted to an object that is
// gone, so a window that closes never sees a message meant for it.
// Everything except PostMessage runs on the main thread.
#pragma once

#include "host/engine/base/Un_Messages.h"

#include <QEvent>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <vector>

namespace ui {

class TAMRMainFrame;

// The event type of message number msg.
QEvent::Type AMRMessageEventType(std::uint32_t msg);

class TAMRMessageEvent : public QEvent {
public:
    TAMRMessageEvent(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam);
    std::uint32_t Msg() const { return msg_; }
    std::intptr_t WParam() const { return wParam_; }
    std::intptr_t LParam() const { return lParam_; }

private:
    std::uint32_t msg_;
    std::intptr_t wParam_;
    std::intptr_t lParam_;
};

// The message behind event e, or nullptr when e is no notification.
const TAMRMessageEvent* AsAMRMessage(const QEvent* e);

// Queues (msg, wParam, lParam) for target; nothing when target is nullptr.
void PostAMRMessage(QObject* target, std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam);
// Delivers at once (the refresh bracket).
void SendAMRMessage(QObject* target, std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam);
// The view in front, for the frames below the views: the views fill it in
// (empty before the first view).
extern std::function<QObject*()> CurrentViewTarget;
// Queues (msg, wParam, lParam) for the view in front; nothing without one.
void PostToCurrentView(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam);

// The classes of window the hub addresses.
enum class TAMRFormClass {
    View,            // TFoView
    Editor,          // TFoAMRDetail and editors without a class of their own
    ChannelEditor,   // TFoChnDetail
    MeterEditor,     // TFoMstDetail
    GroupingEditor,  // TFoGrpDetail
    Chart,           // TFoChart
    Export,          // TFoExport
    Other,
};

inline bool IsEditorClass(TAMRFormClass c) {
    return c == TAMRFormClass::Editor || c == TAMRFormClass::ChannelEditor || c == TAMRFormClass::MeterEditor ||
           c == TAMRFormClass::GroupingEditor;
}

class TFoCommonMain : public QObject, public engine::IMainFormNotifier {
    Q_OBJECT
public:
    // Installs itself as the engine's notifier and as CommonMain.
    explicit TFoCommonMain(QObject* parent = nullptr);
    ~TFoCommonMain() override;

    // The engine's notifier.
    void PostMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;
    void RemovePendingMessages(engine::TWindowHandle window, std::uint32_t msg) override;

    // Open windows in the order they were opened (the screen's form order).
    void RegisterForm(QObject* form, TAMRFormClass formClass);
    void UnregisterForm(QObject* form);
    struct TFormEntry {
        QPointer<QObject> form;
        TAMRFormClass formClass;
    };
    std::vector<TFormEntry> Forms() const;
    std::vector<QObject*> FormsOfClass(TAMRFormClass formClass) const;
    // Number of open TFoView windows.
    int ViewCount() const;

    // The open client frames; filled and emptied by the frames themselves.
    std::vector<TAMRMainFrame*> FrameList;
    std::vector<TAMRMainFrame*> FramesOfKind(engine::TAMRObjectKind kind) const;

    void PostToViews(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam);
    void PostToFramesOfKind(engine::TAMRObjectKind kind, std::uint32_t msg, std::intptr_t lParam,
                            std::intptr_t wParam);

    // Start-up, shut-down and database switch of the program.
    virtual bool StartUp() { return true; }
    virtual void ShutDown() {}
    virtual void OpenDatabase(const std::string& folder) = 0;

    bool Restarting = false;

protected:
    bool event(QEvent* e) override;
    // Handles one notification on the main thread.
    virtual void HandleMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam);

private:
    std::vector<TFormEntry> forms_;
};

// The main form while it exists.
extern TFoCommonMain* CommonMain;

}  // namespace ui
