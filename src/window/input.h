#pragma once

#include "runtime/gamepad.h"

#include <QObject>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QEvent;
class QWidget;

namespace runtime {
class App;
}

// The window's own handling of keys and controller buttons, over the
// runtime's focus navigation: it tells controller use from mouse and
// keyboard use (gamepad mode, which shows the footer's hints), toggles
// fullscreen with F11, gives the shoulder, Y and X buttons their launcher
// meanings, runs the chain of the cancel input, and turns the carousel's
// slides with left and right while nothing has the focus.
namespace window {

class Shell;

// The pages in the order the shoulder buttons cycle through.
inline const QStringList PAGE_ORDER{QStringLiteral("announcements"), QStringLiteral("settings")};
// A stick counts as used beyond this (either way); a mouse as moved beyond
// this many pixels from its previous motion.
inline constexpr double AXIS_THRESHOLD = 0.5;
inline constexpr double MOTION_THRESHOLD = 3.0;

// What an input event says about who is playing.
enum class ModeChange { Keep, PadOn, PadOff };

// One input event, as far as gamepad mode cares.
struct InputSample {
    enum Kind {
        PadButton,   // pressed or released
        PadAxis,     // `amount`: the axis value
        Key,         // pressed or released
        MouseButton, // pressed or released, the wheel included
        Touch,       // a finger down or up
        MouseMotion, // `amount`: pixels since the previous motion
        TouchDrag,
        Other,
    };
    Kind kind = Other;
    double amount = 0.0;
};
ModeChange pad_mode_change(const InputSample& sample);

// Gamepad mode at the start: on for an Xbox build, on a Steam Deck, and on
// Android with a controller connected.
bool first_pad_mode(const QStringList& features, const QString& os_name, bool steam_deck, int pads_connected);
// The controllers connected as the window sets itself up, for first_pad_mode.
// They start after the first frame; only on Android, where one connected
// puts the window in gamepad mode, does the set-up wait for them.
int pads_at_start(runtime::App& app);

// The page `step` places from `page` in PAGE_ORDER, wrapping around.
QString cycled_page(const QString& page, int step);

// What a controller button press does in the window.
enum class PadReaction { None, PreviousPage, NextPage, ToggleFriends, NextSlide, Consume };
PadReaction pad_reaction(runtime::PadButton button, const QString& page);

// What the window's state is, as the cancel chain and slide turning see it.
struct InputView {
    QString page;
    bool popup_open = false;
    QString popup_name;
    bool friends_shown = false;
    bool focus_held = false; // a widget holds the keyboard focus
};
// The step of the cancel chain for `view` (None: the event is left alone).
enum class CancelStep { None, ClosePopup, CloseFriends, ShowAnnouncements };
CancelStep cancel_step(const InputView& view);
// -1 or +1 for the slide that a left or right action turns to, or 0 when
// slides do not turn now.
int slide_step(runtime::UiAction action, const InputView& view);

// The input part of the window. It watches every input event of the
// application (without consuming any) and handles those that the widgets
// left. The carousel fills `slide_index` and `show_slide`; until it does,
// X and the arrows still take their events and turn nothing.
class Input : public QObject {
    Q_OBJECT
public:
    explicit Input(Shell& shell, QObject* parent = nullptr);
    ~Input() override;

    // The carousel's slide shown, and showing a slide by position (wrapping).
    std::function<int()> slide_index;
    std::function<void(int)> show_slide;

    // `_cycle_page(step)`: CARD_MOVE, then the page `step` further on.
    void _cycle_page(int step);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _watch(QEvent* event);
    bool _unhandled(QEvent* event);
    bool _on_pad_button(runtime::PadButton button);
    bool _on_cancel();
    bool _turn_slide(int step);
    InputView _view() const;
    InputSample _sample(QEvent* event);

    Shell& _shell;
    std::optional<QPointF> _last_motion;
};

} // namespace window
