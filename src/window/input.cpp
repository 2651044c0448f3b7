/*
 * Notices whether the player is using a controller or a mouse, keyboard or finger, and acts on the
 * keys and controller buttons that no widget took. Input sits as an event filter on the
 * application: an event first goes through _watch, which may switch gamepad mode, and if it is
 * addressed to the shell's root or that root's window it goes on to _unhandled. The decisions are
 * free functions over plain values. Input's methods feed them the shell's present state and carry
 * out the answer, and a true result ends the event's delivery.
 */
#include "input.h"

#include "shell.h"

#include "launcher/platform.h"
#include "runtime/app.h"
#include "runtime/main_window.h"
#include "runtime/pad_events.h"

#include <QApplication>
#include <QInputDevice>
#include <QKeyEvent>
#include <QLineF>
#include <QMouseEvent>
#include <QWidget>

namespace window {

namespace {

bool _from_touch_screen(const QInputEvent* event)
{
    const QInputDevice* device = event->device();
    // An event without a device counts as not coming from a touch screen.
    return device && device->type() == QInputDevice::DeviceType::TouchScreen;
}

} // namespace

// A button press or release turns gamepad mode on at once, while sticks and the mouse must pass a
// threshold first, so that drift or a nudged mouse changes nothing.
ModeChange pad_mode_change(const InputSample& sample)
{
    switch (sample.kind) {
    case InputSample::PadButton:
        return ModeChange::PadOn;
    case InputSample::PadAxis:
        // The bound itself does not count: -0.51 turns the mode on, 0.5 keeps it. A stick at rest
        // never turns the mode off; that takes a key, mouse or touch.
        return (sample.amount > AXIS_THRESHOLD || sample.amount < -AXIS_THRESHOLD) ? ModeChange::PadOn
                                                                                   : ModeChange::Keep;
    case InputSample::Key:
    case InputSample::MouseButton:
    case InputSample::Touch:
        return ModeChange::PadOff;
    case InputSample::MouseMotion:
        return sample.amount > MOTION_THRESHOLD ? ModeChange::PadOff : ModeChange::Keep;
    // A drag needs no answer of its own, since the finger's touch down has already turned the mode
    // off.
    case InputSample::TouchDrag:
    case InputSample::Other:
        break;
    }
    return ModeChange::Keep;
}

bool first_pad_mode(const QStringList& features, const QString& os_name, bool steam_deck, int pads_connected)
{
    // The number of controllers matters on Android alone; on other systems the build's features or
    // the Steam Deck decide.
    return features.contains(QStringLiteral("xbox")) || steam_deck
           || (os_name == QLatin1String("Android") && pads_connected > 0);
}

int pads_at_start(runtime::App& app)
{
    // The wait has to come before the count, which could otherwise miss a controller that is
    // connected but not started yet.
    if (runtime::os_name() == QLatin1String("Android"))
        app.gamepads().wait_until_started();
    return app.gamepads().count();
}

QString cycled_page(const QString& page, int step)
{
    const int count = int(PAGE_ORDER.size());
    const int position = int(PAGE_ORDER.indexOf(page));
    // In C++ the remainder of a negative number is negative, hence the added count: from position
    // 0 with step -1, -1 % 2 is -1, plus 2 is 1, which is "settings". A page not in the list has
    // position -1, and a step of 1 takes it to the first page.
    const int next = ((position + step) % count + count) % count;
    return PAGE_ORDER.at(next);
}

// None leaves the press to others, whereas Consume takes it without doing anything.
PadReaction pad_reaction(runtime::PadButton button, const QString& page)
{
    switch (button) {
    case runtime::PadButton::LeftShoulder:
        return PadReaction::PreviousPage;
    case runtime::PadButton::RightShoulder:
        return PadReaction::NextPage;
    case runtime::PadButton::Y:
        return PadReaction::ToggleFriends;
    case runtime::PadButton::X:
        // On the settings page X has no meaning, but it is still taken.
        return page == QLatin1String("announcements") ? PadReaction::NextSlide : PadReaction::Consume;
    default:
        return PadReaction::None;
    }
}

// Each cancel undoes one layer, the frontmost first: popup, friends panel, then any page but the
// announcements. On the bare announcements page nothing is left to undo, so the event is not
// taken.
CancelStep cancel_step(const InputView& view)
{
    // The launcher-update popup outlasts the cancel input: the chain goes on
    // to what is behind it.
    if (view.popup_open && view.popup_name != QLatin1String("LauncherUpdate"))
        return CancelStep::ClosePopup;
    if (view.friends_shown)
        return CancelStep::CloseFriends;
    if (view.page != QLatin1String("announcements"))
        return CancelStep::ShowAnnouncements;
    return CancelStep::None;
}

int slide_step(runtime::UiAction action, const InputView& view)
{
    // With the friends panel shown or a widget focused, left and right are not for the slides, and
    // the 0 leaves the key unhandled.
    if (view.page != QLatin1String("announcements") || view.friends_shown || view.focus_held)
        return 0;
    if (action == runtime::UiAction::Left)
        return -1;
    if (action == runtime::UiAction::Right)
        return 1;
    return 0;
}

Input::Input(Shell& shell, QObject* parent) : QObject(parent), _shell(shell)
{
    // The starting mode is set before the filter is installed; from then on _watch alone changes
    // it here.
    _shell._set_pad_mode(first_pad_mode(runtime::identity().features, runtime::os_name(), platform::steam_deck(),
                                        pads_at_start(_shell.app)));
    QCoreApplication::instance()->installEventFilter(this);
}

Input::~Input() = default;

void Input::_cycle_page(int step)
{
    _shell._sound(Sound::CardMove);
    _shell._show_page(cycled_page(_shell.page, step));
}

bool Input::eventFilter(QObject* watched, QEvent* event)
{
    // Watching comes before any handling, so an event that is consumed below has still had its say
    // about the mode.
    _watch(event);
    // What reaches the window's root, or its window when nothing in the root
    // has the focus, is what no widget took.
    QWidget* root = &_shell.root;
    if (watched == root || (watched == root->window() && root->window() != root))
        return _unhandled(event);
    return false;
}

// The shell is told only when the mode really changes, because this runs for each event the filter
// sees, moves and repeats included.
void Input::_watch(QEvent* event)
{
    switch (pad_mode_change(_sample(event))) {
    case ModeChange::PadOn:
        if (!_shell.using_pad)
            _shell._set_pad_mode(true);
        break;
    case ModeChange::PadOff:
        if (_shell.using_pad)
            _shell._set_pad_mode(false);
        break;
    case ModeChange::Keep:
        break;
    }
}

// Sorts an event into the kinds that pad_mode_change knows. It is not a pure function: a mouse
// motion also becomes the reference for the next one.
InputSample Input::_sample(QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == runtime::PadButtonEvent::event_type())
        return {InputSample::PadButton};
    if (type == runtime::PadAxisEvent::event_type())
        return {InputSample::PadAxis, static_cast<runtime::PadAxisEvent*>(event)->value()};
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        // The keys the runtime makes of a controller's actions are the
        // controller's, not the keyboard's.
        return {runtime::from_gamepad(event) ? InputSample::Other : InputSample::Key};
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
        // Mouse events made from a finger count as the finger's.
        return {_from_touch_screen(static_cast<QInputEvent*>(event)) ? InputSample::Touch : InputSample::MouseButton};
    case QEvent::MouseMove: {
        auto* motion = static_cast<QMouseEvent*>(event);
        if (_from_touch_screen(motion))
            return {InputSample::TouchDrag};
        // The same motion reaches the window and then the widgets; measured
        // on the screen, its second sighting has moved 0 pixels.
        const QPointF at = motion->globalPosition();
        // The first motion has nothing to be measured from and counts as 0. Later ones are
        // measured from the motion just before: (100, 100) to (103, 104) is 5 pixels and ends
        // gamepad mode, while a run of 2-pixel moves never adds up to more than 2.
        const double moved = _last_motion ? QLineF(*_last_motion, at).length() : 0.0;
        _last_motion = at;
        return {InputSample::MouseMotion, moved};
    }
    case QEvent::TouchBegin:
    case QEvent::TouchEnd:
        return {InputSample::Touch};
    case QEvent::TouchUpdate:
        return {InputSample::TouchDrag};
    default:
        break;
    }
    return {};
}

InputView Input::_view() const
{
    InputView view;
    view.page = _shell.page;
    // The notice may be null, so its name is read only once it is known to exist.
    view.popup_open = !_shell.notice.isNull();
    view.popup_name = view.popup_open ? _shell.notice->objectName() : QString();
    view.friends_shown = _shell.friends_panel && !_shell.friends_panel->isHidden();
    const QWidget* focused = QApplication::focusWidget();
    // Focus resting on a top-level window counts as no focus, which leaves the arrows free to turn
    // slides.
    view.focus_held = focused && !focused->isWindow();
    return view;
}

bool Input::_unhandled(QEvent* event)
{
    if (event->type() == runtime::PadButtonEvent::event_type()) {
        auto* pad = static_cast<runtime::PadButtonEvent*>(event);
        // Releases, and buttons without a meaning here, pass on untouched.
        if (!pad->pressed() || !_on_pad_button(pad->button()))
            return false;
        pad->accept();
        return true;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_F11) {
        // Every repeat toggles again; fullscreen always leaves to a plain window.
        const bool fullscreen = _shell.window_mode() == runtime::WindowMode::Fullscreen;
        _shell.set_window_mode(fullscreen ? runtime::WindowMode::Windowed : runtime::WindowMode::Fullscreen);
        return true;
    }
    // Repeats stop here, after F11 but before cancel. Otherwise one held key would close the
    // popup, then the friends panel, then leave the page.
    if (key->isAutoRepeat())
        return false;
    const runtime::UiAction action = runtime::ui_action(key);
    if (action == runtime::UiAction::Cancel)
        return _on_cancel();
    // Any step other than 0 enters the branch, -1 as well as 1.
    if (const int step = slide_step(action, _view()))
        return _turn_slide(step);
    return false;
}

// Returns whether the press was taken, which _unhandled uses to accept the event or let it go on.
bool Input::_on_pad_button(runtime::PadButton button)
{
    switch (pad_reaction(button, _shell.page)) {
    case PadReaction::PreviousPage:
        _cycle_page(-1);
        return true;
    case PadReaction::NextPage:
        _cycle_page(1);
        return true;
    case PadReaction::ToggleFriends:
        _shell.toggle_friends();
        return true;
    case PadReaction::NextSlide:
        _turn_slide(1);
        return true;
    case PadReaction::Consume:
        return true;
    case PadReaction::None:
        break;
    }
    return false;
}

bool Input::_on_cancel()
{
    switch (cancel_step(_view())) {
    case CancelStep::ClosePopup:
        _shell._sound(Sound::Cancel);
        _shell._close_popup();
        return true;
    case CancelStep::CloseFriends:
        // The view has just said that the panel is shown, so toggling it closes it.
        _shell.toggle_friends();
        return true;
    case CancelStep::ShowAnnouncements:
        _shell._show_page(QStringLiteral("announcements"));
        return true;
    case CancelStep::None:
        break;
    }
    return false;
}

bool Input::_turn_slide(int step)
{
    // Slides turn silently; the carousel wraps the position around.
    if (slide_index && show_slide)
        show_slide(slide_index() + step);
    return true;
}

} // namespace window
