/*
 * Carries numbered notifications to windows and frames as Qt events, either queued or delivered at
 * once, and keeps the register of open windows they are addressed to. The main form object
 * installs itself as the engine's notifier, so engine messages land in its own queue and come out
 * in HandleMessage. The PostTo functions pick their targets by window class or object kind and
 * queue one event for each.
 */
#include "host/ui/frames/Fo_CommonMain.h"

#include "host/ui/frames/Fr_AMRMainFrame.h"

#include <QCoreApplication>

#include <algorithm>

namespace ui {

TFoCommonMain* CommonMain = nullptr;

// QEvent::User is 1000, so message 0x7FFF becomes type 33767, well below Qt's limit of 65535.
QEvent::Type AMRMessageEventType(std::uint32_t msg) {
    return static_cast<QEvent::Type>(QEvent::User + static_cast<int>(msg));
}

TAMRMessageEvent::TAMRMessageEvent(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam)
    : QEvent(AMRMessageEventType(msg)), msg_(msg), wParam_(wParam), lParam_(lParam) {}

// The range test cheaply turns away ordinary Qt events; the cast then rules out a foreign user
// event that has the same number.
const TAMRMessageEvent* AsAMRMessage(const QEvent* e) {
    const int t = static_cast<int>(e->type());
    if (t < QEvent::User + static_cast<int>(engine::WM_USER) || t > QEvent::User + 0x7FFF) return nullptr;
    return dynamic_cast<const TAMRMessageEvent*>(e);
}

void PostAMRMessage(QObject* target, std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    // The event must come from new, because postEvent takes it over and deletes it after delivery.
    if (target) QCoreApplication::postEvent(target, new TAMRMessageEvent(msg, wParam, lParam));
}

std::function<QObject*()> CurrentViewTarget;

void PostToCurrentView(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    if (CurrentViewTarget) PostAMRMessage(CurrentViewTarget(), msg, wParam, lParam);
}

// The handler has finished when this returns, so the event can live on the stack. The target must
// belong to the calling thread.
void SendAMRMessage(QObject* target, std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    if (!target) return;
    TAMRMessageEvent e(msg, wParam, lParam);
    QCoreApplication::sendEvent(target, &e);
}

TFoCommonMain::TFoCommonMain(QObject* parent) : QObject(parent) {
    CommonMain = this;
    engine::SetMainFormNotifier(this);
}

TFoCommonMain::~TFoCommonMain() {
    engine::SetMainFormNotifier(nullptr);
    // Editors test CommonMain in their destructors, so it must not outlive the object.
    if (CommonMain == this) CommonMain = nullptr;
}

void TFoCommonMain::PostMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    PostAMRMessage(this, msg, wParam, lParam);
}

// A null window means the main form itself. Every queued message with this number goes, whatever
// its parameters.
void TFoCommonMain::RemovePendingMessages(engine::TWindowHandle window, std::uint32_t msg) {
    QObject* target = window ? static_cast<QObject*>(window) : this;
    QCoreApplication::removePostedEvents(target, AMRMessageEventType(msg));
}

// A second registration is ignored and the first class of window stays.
void TFoCommonMain::RegisterForm(QObject* form, TAMRFormClass formClass) {
    if (!form) return;
    for (const auto& f : forms_)
        if (f.form == form) return;
    forms_.push_back({form, formClass});
    connect(form, &QObject::destroyed, this, [this](QObject* gone) { UnregisterForm(gone); });
}

// When destroyed is emitted the QPointer is already null, so the entry is found by that and not by
// its address.
void TFoCommonMain::UnregisterForm(QObject* form) {
    std::erase_if(forms_, [form](const TFormEntry& f) { return f.form.isNull() || f.form.data() == form; });
}

std::vector<TFoCommonMain::TFormEntry> TFoCommonMain::Forms() const {
    std::vector<TFormEntry> out;
    for (const auto& f : forms_)
        if (!f.form.isNull()) out.push_back(f);
    return out;
}

std::vector<QObject*> TFoCommonMain::FormsOfClass(TAMRFormClass formClass) const {
    std::vector<QObject*> out;
    for (const auto& f : forms_)
        if (!f.form.isNull() && f.formClass == formClass) out.push_back(f.form.data());
    return out;
}

int TFoCommonMain::ViewCount() const { return static_cast<int>(FormsOfClass(TAMRFormClass::View).size()); }

std::vector<TAMRMainFrame*> TFoCommonMain::FramesOfKind(engine::TAMRObjectKind kind) const {
    std::vector<TAMRMainFrame*> out;
    for (TAMRMainFrame* f : FrameList)
        if (f->ObjectKind == kind) out.push_back(f);
    return out;
}

void TFoCommonMain::PostToViews(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    for (QObject* v : FormsOfClass(TAMRFormClass::View)) PostAMRMessage(v, msg, wParam, lParam);
}

// Here lParam comes before wParam, the reverse of PostToViews; swapped arguments would compile
// without complaint.
void TFoCommonMain::PostToFramesOfKind(engine::TAMRObjectKind kind, std::uint32_t msg, std::intptr_t lParam,
                                       std::intptr_t wParam) {
    for (TAMRMainFrame* f : FramesOfKind(kind)) PostAMRMessage(f, msg, wParam, lParam);
}

bool TFoCommonMain::event(QEvent* e) {
    if (const TAMRMessageEvent* m = AsAMRMessage(e)) {
        HandleMessage(m->Msg(), m->WParam(), m->LParam());
        return true;
    }
    return QObject::event(e);
}

// Ignores the message; the derived main form does the routing.
void TFoCommonMain::HandleMessage(std::uint32_t, std::intptr_t, std::intptr_t) {}

}  // namespace ui
