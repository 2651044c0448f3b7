/*
 * Ties the launcher window together: it switches pages, shows popups and toasts, supplies widget
 * builders and turns account, friends and server events into what the player sees. The event
 * handlers update the stored state first and mostly end in _refresh_all, which redraws the account
 * block and the friends button itself and tells the rest by signal. Buttons, labels and panels are
 * held through pointers that may be null, so the methods test them before use. _frame_step drives
 * the timed work, counting down to the next load of the server info, and _load_info sets the wait
 * before a retry.
 */
#include "shell.h"

#include "accessibility.h"
#include "effects.h"
#include "outside_text.h"
#include "player_text.h"
#include "shell_rules.h"
#include "sounds.h"
#include "title_bar.h"

#include "launcher/account.h"
#include "launcher/api.h"
#include "launcher/settings.h"
#include "launcher/social.h"
#include "runtime/app.h"
#include "runtime/focus_navigation.h"
#include "runtime/frame_clock.h"
#include "runtime/main_window.h"
#include "runtime/processes.h"
#include "style/band.h"
#include "style/glass.h"
#include "style/native_ui.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace window {

namespace {

const QString ANNOUNCEMENTS = QStringLiteral("announcements");
const QString SETTINGS = QStringLiteral("settings");
// The popup that offers the sign-in page's link.
const QString SIGN_IN_LINK = QStringLiteral("SignInLink");

// The popup's layer: it covers its parent (following its size), darkens
// everything below and takes every pointer event, so nothing below it can
// be clicked.
class PopupLayer : public QWidget {
public:
    explicit PopupLayer(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("Notice"));
        setAttribute(Qt::WA_NoMousePropagation);
        // The arrows and the d-pad keep the focus on the popup's buttons.
        runtime::set_focus_scope(this);
        // No layout manages the layer, so its size is set by hand here and again by the event
        // filter each time the parent is resized.
        setGeometry(parent->rect());
        parent->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Once _release_popup has taken the layer out of the window, parentWidget() is null and
        // this test fails, so a closed layer waiting to be freed stops following the window.
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        // False lets the parent handle its own resize as well; true would swallow the event.
        return false;
    }
    // An alpha of 153 out of 255 is 60 percent black, so the page below stays visible but dimmed.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0, 0, 0, 153)); }
    // The empty handlers matter: QWidget's own versions ignore the event, which would offer it to
    // the parent, while an override that does nothing leaves it accepted.
    void mousePressEvent(QMouseEvent*) override {}
    void mouseReleaseEvent(QMouseEvent*) override {}
    void mouseDoubleClickEvent(QMouseEvent*) override {}
    void mouseMoveEvent(QMouseEvent*) override {}
    void wheelEvent(QWheelEvent*) override {}
};

// Appends the child to the parent's layout. With no parent or no layout it does nothing, so the
// builders can also be used where the caller places the widget itself.
void _add_to(QWidget* parent, QWidget* child)
{
    if (parent && parent->layout())
        parent->layout()->addWidget(child);
}

void _set_pixel_size(QWidget* widget, int size)
{
    // Changes a copy of the current font, so family and weight stay as they were.
    QFont font = widget->font();
    font.setPixelSize(size);
    widget->setFont(font);
}

void _set_text_colour(QLabel* label, const QColor& colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

} // namespace

// Both openers are replaceable functions. open_url returns the failure as a sentence, empty when
// the address was opened, and _open_link relies on that.
Shell::Shell(runtime::App& app_, QWidget& root_) : app(app_), clock(app_.clock()), root(root_)
{
    setObjectName(QStringLiteral("Shell"));
    // The runtime's opener takes web addresses only.
    open_url = [](const QString& url) { return runtime::processes::open_url(url); };
    show_folder = [](const QString& folder) { return runtime::processes::show_folder(folder); };
}

Shell::~Shell() = default;

// --- facilities ---

void Shell::_show_page(const QString& key)
{
    // Showing the current page again does nothing, so it does not rebuild the settings; an unknown
    // key leaves the present page up instead of hiding them all.
    if (key == page || !pages.contains(key))
        return;
    page = key;
    for (auto it = pages.cbegin(); it != pages.cend(); ++it)
        it.value()->setVisible(it.key() == key);
    for (auto it = tabs.cbegin(); it != tabs.cend(); ++it) {
        // setChecked runs no press action: the tabs act on `clicked`.
        it.value()->setChecked(it.key() == key);
    }
    if (band)
        band->set_text(key == SETTINGS ? QStringLiteral("Settings") : QStringLiteral("Announcements"));
    // Sent last, when the page is already current and visible, so the settings content is built
    // from the present state on each visit.
    if (key == SETTINGS)
        Q_EMIT settings_rebuild_needed();
}

// Shows a popup with the given buttons followed by Close, and returns its layer so that callers
// can add to it or rename it. One popup exists at a time: a new one replaces the old.
QWidget* Shell::_popup(const QString& title, const QString& text, const std::vector<PopupButton>& buttons)
{
    // Releases the old popup rather than calling _close_popup, which would also send the focus to
    // the action button behind the new popup.
    _release_popup();
    _sound(Sound::WindowOpen);

    auto* layer = new PopupLayer(&root);
    notice = layer;
    // aero::glass returns the inner content widget. Its parent is the visible panel, and that is
    // what gets the minimum width and is centred in the layer.
    QWidget* content = aero::glass(layer, 28, 16.0, native_ui::Tint{0.02f, 0.09f, 0.15f, 0.82f});
    QWidget* panel = content->parentWidget();
    panel->setMinimumWidth(640);
    auto* centre = new QVBoxLayout(layer);
    centre->addWidget(panel, 0, Qt::AlignCenter);

    auto* column = new QWidget(content);
    auto* column_layout = new QVBoxLayout(column);
    column_layout->setContentsMargins(0, 0, 0, 0);
    column_layout->setSpacing(16);
    content->layout()->addWidget(column);

    // Title and text may come from the server, so both are cut to a maximum length before they are
    // laid out.
    QLabel* heading = _heading(column, bounded(title, LINE_MAX_CHARS), 30);
    heading->setObjectName(QStringLiteral("Title"));
    heading->setAlignment(Qt::AlignCenter);
    // A word longer than the popup breaks rather than widening it.
    auto* label = new WrappingLabel(bounded(text, TEXT_MAX_CHARS), column);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    _set_pixel_size(label, 20);
    _add_to(column, label);
    label->setObjectName(QStringLiteral("Text"));
    label->setAlignment(Qt::AlignCenter);
    // Read as a panel named by its title; its sentence is told as it opens.
    accessibility::name_group(panel, heading->text());
    accessibility::announce(label, heading->text() + QStringLiteral(". ") + label->text());
    label->setMinimumWidth(580);

    QWidget* row = _row(column);
    static_cast<QHBoxLayout*>(row->layout())->setAlignment(Qt::AlignCenter);
    QPushButton* first = nullptr;
    for (const auto& [caption, action] : buttons) {
        // The popup is closed before the action runs, so an action that opens another popup does
        // not have it closed again. The action is copied into the handler and does not depend on
        // the caller's list.
        QPushButton* button = _button(row, caption, [this, action = action] {
            _close_popup();
            if (action)
                action();
        });
        if (!first)
            first = button;
    }
    QPushButton* close = _button(
        row, QStringLiteral("Close"),
        [this] {
            _sound(Sound::Cancel);
            _close_popup();
        },
        QStringLiteral("ClosePopup"));
    // The focus starts on the first button given, or on Close when the list is empty.
    if (!first)
        first = close;

    layer->show();
    layer->raise();
    clock.defer(first, [first] { first->setFocus(Qt::OtherFocusReason); });
    return layer;
}

// Closes the popup and hands the focus back to the action button, since the focused button has
// gone with the popup. It is harmless when no popup is open, apart from that move of the focus.
void Shell::_close_popup()
{
    _release_popup();
    if (action_button)
        clock.defer(action_button, [target = action_button] { target->setFocus(Qt::OtherFocusReason); });
}

// Builds an ordinary popup and then slips a read-only field with the link below its sentence. The
// link is captured by value because the copy button runs long after this call has returned.
QWidget* Shell::_offer_link(const QString& title, const QString& sentence, const QString& link,
                            const QString& copy_caption)
{
    QWidget* layer = _popup(title, sentence, {{copy_caption, [this, link] {
                                                   QGuiApplication::clipboard()->setText(link);
                                                   _toast(QStringLiteral("Copied to the clipboard."));
                                               }}});
    // A field rather than a label: a long address scrolls inside it instead
    // of widening the popup, and the player can select it by hand.
    auto* field = new QLineEdit(link);
    field->setObjectName(QStringLiteral("Link"));
    field->setReadOnly(true);
    field->setMinimumWidth(580);
    // Shows the start of a long address rather than its end.
    field->setCursorPosition(0);
    _set_pixel_size(field, 17);
    // Finds the sentence by the object name _popup gave it, so the two must keep the same name.
    QLabel* text = layer->findChild<QLabel*>(QStringLiteral("Text"));
    auto* column = qobject_cast<QVBoxLayout*>(text->parentWidget()->layout());
    // The column holds the heading at 0, the sentence at 1 and the button row at 2; the field goes
    // in at 1 + 1 = 2 and the row moves to 3. Inserting it also gives the field its parent, which
    // owns it from then on.
    column->insertWidget(column->indexOf(text) + 1, field);
    return layer;
}

void Shell::_open_link(const QString& url, const QString& title, const QString& then)
{
    // An empty answer means the address was opened; otherwise the player gets the failure, the
    // follow-up sentence and the link to copy.
    const QString failure = open_url(url);
    if (!failure.isEmpty())
        _offer_link(title, failure + QLatin1Char(' ') + then, url, QStringLiteral("Copy link"));
}

void Shell::_release_popup()
{
    QWidget* old = notice;
    // Cleared before the old layer is touched, so notice never points at a popup on its way out.
    notice = nullptr;
    if (!old)
        return;
    // The popup may be closed by one of its own buttons while that button's
    // press is still running: take it out of the window now, free it later.
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
}

void Shell::_toast(const QString& text_in)
{
    // Toasts carry the server's sentences too: one status line's worth.
    const QString text = bounded(text_in, LINE_MAX_CHARS);
    // A toast takes the place of the status line for TOAST_SECONDS, and each change of it asks for
    // the action area to be refreshed.
    status_override = text;
    Q_EMIT action_refresh_needed();
    clock.after(TOAST_SECONDS, this, [this, text] {
        // If toast B replaced toast A in the meantime, A's timer finds B's text here and leaves it
        // for B's own timer to clear.
        if (status_override != text)
            return;
        status_override.clear();
        Q_EMIT action_refresh_needed();
    });
}

void Shell::_sound(Sound sound)
{
    // The setting is read at each sound, so switching it takes effect at once. Without a sound
    // player the call is silent.
    if (sounds && settings::get_value(QStringLiteral("sounds")).toBool())
        sounds->play(sound);
}

void Shell::_set_pad_mode(bool on)
{
    using_pad = on;
    _apply_pad_look();
    // With a gamepad the focused widget shows its focus box at once, as it
    // would after a key had moved the focus.
    if (on) {
        root.window()->setAttribute(Qt::WA_KeyboardFocusChange, true);
        if (QWidget* focus = root.window()->focusWidget())
            focus->update();
    }
}

void Shell::_apply_pad_look()
{
    if (!controls_label)
        return;
    // Transparent rather than hidden, so the footer keeps its layout.
    QColor colour = native_ui::CYAN;
    colour.setAlphaF(using_pad ? 0.9f : 0.0f);
    _set_text_colour(controls_label, colour);
    // A transparent label still counts as visible to Qt, so assistive tools have to be told
    // separately whether the hint is shown.
    accessibility::set_shown(controls_label, using_pad);
}

// --- builders ---

QLabel* Shell::_heading(QWidget* parent, const QString& text, int size)
{
    auto* label = new QLabel(text, parent);
    // Plain text keeps markup in a title from being interpreted. The length is not limited here,
    // so _popup shortens outside text before passing it in.
    label->setTextFormat(Qt::PlainText);
    QFont font = native_ui::heading();
    font.setPixelSize(size);
    label->setFont(font);
    _set_text_colour(label, native_ui::CYAN);
    _add_to(parent, label);
    return label;
}

QLabel* Shell::_label(QWidget* parent, const QString& text, int size)
{
    auto* label = new QLabel(bounded(text, TEXT_MAX_CHARS), parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // Expanding sideways gives the wrapped text the full width of its parent rather than a narrow
    // column.
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    _set_pixel_size(label, size);
    _add_to(parent, label);
    return label;
}

// A row without margins whose layout _add_to finds, so buttons built with the row as parent line
// up from left to right.
QWidget* Shell::_row(QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    _add_to(parent, row);
    return row;
}

QPushButton* Shell::_button(QWidget* parent, const QString& text, std::function<void()> action,
                            const QString& node_name)
{
    auto* button = new QPushButton(text, parent);
    button->setMinimumHeight(46);
    if (!node_name.isEmpty())
        button->setObjectName(node_name);
    // The button is the connection's context, so the action is dropped together with the button.
    // An empty action is allowed and makes the press do nothing here.
    connect(button, &QPushButton::clicked, button, [action = std::move(action)] {
        if (action)
            action();
    });
    _add_to(parent, button);
    return button;
}

QCheckBox* Shell::_check(QWidget* parent, const QString& text, bool on, std::function<void(bool)> changed,
                         const QString& node_name)
{
    auto* check = new QCheckBox(text, parent);
    check->setProperty("look_kind", QStringLiteral("toggle_switch"));
    check->setChecked(on);
    if (!node_name.isEmpty())
        check->setObjectName(node_name);
    // `clicked` comes only from the player, never from setChecked.
    connect(check, &QCheckBox::clicked, check, [this, changed = std::move(changed)](bool state) {
        _sound(Sound::CardMove);
        if (changed)
            changed(state);
    });
    _add_to(parent, check);
    return check;
}

// Builds a caption and a list side by side and returns the list, not the row. The callback gets
// the position in options, so the caller must keep its values in the same order.
QComboBox* Shell::_choice(QWidget* parent, const QString& text, const QStringList& options, int selected,
                          std::function<void(int)> changed, bool enabled, const QString& node_name)
{
    QWidget* row = _row(parent);
    auto* label = new QLabel(text, row);
    label->setTextFormat(Qt::PlainText);
    _set_pixel_size(label, 20);
    row->layout()->addWidget(label);
    auto* list = new QComboBox(row);
    list->setMinimumSize(220, 46);
    for (const QString& option : options)
        list->addItem(bounded(option, LINE_MAX_CHARS));
    // With three options a selected of 7 becomes 2 and -1 becomes 0. An empty list is skipped
    // because the upper bound would be -1, below the lower one, which std::clamp does not allow.
    if (!options.isEmpty())
        list->setCurrentIndex(std::clamp(selected, 0, int(options.size()) - 1));
    list->setEnabled(enabled);
    if (!node_name.isEmpty())
        list->setObjectName(node_name);
    // `activated` comes only from the player's pick.
    connect(list, &QComboBox::activated, list, [this, changed = std::move(changed)](int index) {
        _sound(Sound::CardMove);
        if (changed)
            changed(index);
    });
    row->layout()->addWidget(list);
    return list;
}

// --- sign-in, profile, info ---

void Shell::_sign_in_pressed()
{
    if (account->signing_in()) {
        // Cancelled before _refresh_all, which then finds no sign-in running, restores the
        // button's caption and closes the link popup if it is open.
        account->cancel();
        _sound(Sound::Cancel);
        _toast(QStringLiteral("Sign-in cancelled."));
        _refresh_all();
        return;
    }
    _sound(Sound::Confirm);
    if (!account->sign_in()) {
        _toast(QStringLiteral("Discord sign-in is unavailable right now. Check your connection."));
    } else if (const QString failure = account->browser_failure(); !failure.isEmpty()) {
        // The sign-in goes on: the page works from any browser the player
        // opens by hand, and the launcher keeps asking the server meanwhile.
        QWidget* layer = _offer_link(
            QStringLiteral("Sign in with Discord"),
            failure + QStringLiteral(" Copy this link into your browser to sign in, then come back here."),
            account->sign_in_link(), QStringLiteral("Copy link"));
        // Replaces the layer's usual name so that _refresh_all can tell this popup from others and
        // close it when the sign-in ends. It has to be set before the refresh below.
        layer->setObjectName(SIGN_IN_LINK);
    } else {
        _toast(QStringLiteral("Finish signing in with Discord in your browser, then come back here."));
    }
    _refresh_all();
}

void Shell::_sign_out()
{
    // The friends connection is stopped before the account signs out. Clearing the profile and the
    // picture is left to _on_signed_out.
    social->stop();
    account->sign_out();
}

void Shell::_on_signed_out(const QString& reason, const QString& message)
{
    social->forget_account();
    account->forget_profile();
    // Forgotten with the account, so the next sign-in may connect to the friends service again.
    link_refused_session.clear();
    Q_EMIT account_ended();
    // Puts the launcher's icon back in place of the player's picture, or an empty image if the
    // icon could not be had.
    if (auto* picture = qobject_cast<effects::RingedPicture*>(avatar)) {
        const native_ui::Texture icon = native_ui::texture(ICON);
        picture->set_picture(icon ? *icon : QImage());
    }
    // A ban gets a popup the player must close, with a built-in sentence when the server sent
    // none; "link" gets a passing toast, and other reasons change the view without a message.
    if (reason == QLatin1String("banned")) {
        _popup(QStringLiteral("Banned from online services"),
               message.isEmpty()
                   ? QStringLiteral("This Discord account is banned from Quintar Velmora online services.")
                   : message);
    } else if (reason == QLatin1String("link")) {
        _toast(message);
    }
    _refresh_all();
}

void Shell::_on_link_refused()
{
    // Noted before the account is refreshed, because _on_profile and _on_session_found compare
    // against it before they start the friends connection.
    link_refused_session = account::session();
    account->refresh();
}

void Shell::_on_session_found()
{
    const QString session = account::session();
    // Connects without waiting for the profile. A connection that is offline but not stopped is
    // left alone, and so is a session already refused.
    if (!session.isEmpty() && !social->online() && social->stopped() && session != link_refused_session)
        social->start(session);
    account->refresh();
    _refresh_all();
}

void Shell::_on_profile()
{
    const QString session = account::session();
    // A session the friends service refused is not offered to it again
    // because the profile still takes it: that would go round and round.
    if (!session.isEmpty() && !social->online() && social->stopped() && session != link_refused_session)
        social->start(session);
    const QString url = account->avatar_url();
    if (!url.isEmpty() && avatar) {
        // The picture arrives later, so the callback looks at avatar again instead of trusting an
        // earlier cast. A picture that failed to load leaves the present one in place.
        api->image(url, avatar, [this](const QImage& picture) {
            if (auto* view = qobject_cast<effects::RingedPicture*>(avatar); view && !picture.isNull())
                view->set_picture(picture);
        });
    }
    _refresh_all();
}

void Shell::_load_info(bool manual)
{
    api->get_json(QStringLiteral("/launcher/info"), this, [this, manual](int code, const QJsonValue& data) {
        // A reply with another status, or one that is not a JSON object, counts as a failure and
        // keeps the info loaded before.
        if (code == 200 && data.isObject()) {
            info = data.toObject();
            // A negative value means no retry is waiting. Success also resets the wait, so a later
            // outage starts with the short one again.
            info_retry_left = -1.0;
            info_retry_wait = INFO_RETRY_FIRST_SECONDS;
            Q_EMIT slides_rebuild_needed();
            Q_EMIT update_check_needed(manual);
        } else {
            // Tried again by itself, so "Offline" ends without the player
            // doing anything once the server answers. Loads that fail
            // together wait for one retry.
            if (info_retry_left < 0.0) {
                // The first failure waits INFO_RETRY_FIRST_SECONDS, the next twice that, then four
                // times, up to INFO_RETRY_MAX_SECONDS. The wait is doubled after use, so it holds
                // the length for the next failure.
                info_retry_left = info_retry_wait;
                info_retry_wait = std::min(info_retry_wait * 2.0, INFO_RETRY_MAX_SECONDS);
            }
            if (manual)
                _toast(QStringLiteral("Couldn't reach the Velmora server. Check your connection."));
        }
        _refresh_all();
    });
}

void Shell::_on_social_connection(bool online)
{
    // A friends connection coming up suggests the server answers again, so a waiting retry is run
    // now. With none waiting there is nothing to hurry.
    if (!online || info_retry_left < 0.0)
        return;
    // Cleared first, so _frame_step does not load a second time and a new failure can start its
    // own countdown. The grown wait is kept until a load succeeds.
    info_retry_left = -1.0;
    _load_info(false);
}

void Shell::_on_focus_gained()
{
    if (!set_up)
        return;
    // A keyring that was locked may have been unlocked meanwhile: ask it
    // again, and show the player signed in at once when it answers.
    if (account::ask_store_again())
        _refresh_all();
    if (!account->signed_in_now())
        return;
    // Switching windows back and forth quickly asks the server once per FOCUS_CHECK_SPACING_MS at
    // most. The monotonic clock keeps this right when the system time is changed.
    const qint64 now = clock.monotonic_ms();
    if (now - last_focus_check <= FOCUS_CHECK_SPACING_MS)
        return;
    last_focus_check = now;
    account->refresh();
    // Restarts the regular interval, so the periodic load does not follow closely on this one.
    info_timer = 0.0;
    _load_info(false);
}

// --- views ---

void Shell::_refresh_all()
{
    // The sign-in's link is of no use once that sign-in has ended, however it ended.
    if (notice && notice->objectName() == SIGN_IN_LINK && !account->signing_in())
        _close_popup();
    _refresh_account_block();
    Q_EMIT versions_refresh_needed();
    _refresh_friends_button();
    Q_EMIT action_refresh_needed();
    if (page == SETTINGS && pages.contains(SETTINGS)) {
        // Rebuilding throws the settings controls away, so it is done freely only while the focus
        // is elsewhere. With the focus inside the page, only a check of the account is asked for.
        const QWidget* focus = QApplication::focusWidget();
        if (!focus || !pages.value(SETTINGS)->isAncestorOf(focus))
            Q_EMIT settings_rebuild_needed();
        else
            Q_EMIT settings_account_check_needed();
    }
}

void Shell::_refresh_account_block()
{
    const bool signed_in = account->signed_in_now();
    if (sign_in_button) {
        // The sign-in button and the player's name are shown alternately, and the name is emptied
        // on sign-out so no old one remains in the label.
        sign_in_button->setVisible(!signed_in);
        sign_in_button->setText(account->signing_in() ? QStringLiteral("Cancel sign-in")
                                                      : QStringLiteral("Sign in with Discord"));
    }
    if (name_label) {
        name_label->setVisible(signed_in);
        name_label->setText(signed_in ? player_text::isolated(account::saved_name()) : QString());
    }
    if (friends_button)
        friends_button->setEnabled(signed_in);
}

void Shell::_refresh_friends_button()
{
    if (!friends_button)
        return;
    const FriendsButtonLook look = friends_button_look(social->friends(), social->unread_total(),
                                                       social->incoming().size());
    friends_button->setText(look.text);
    const QColor colour = look.gold ? native_ui::GOLD : QColor(Qt::white);
    native_ui::Theme& own = native_ui::overrides(friends_button);
    // The colour is set for each listed state, otherwise hovering, pressing or focusing the button
    // would bring back the theme's own text colour.
    for (const char* name : {"text", "text_hover", "text_pressed", "text_hover_pressed", "text_focus"})
        own.set_colour(QString(), QString::fromLatin1(name), colour);
    friends_button->setProperty("gold", look.gold);
    friends_button->update();
}

void Shell::toggle_friends()
{
    if (!friends_panel)
        return;
    // isHidden looks at the panel's own flag, so the answer does not depend on whether the window
    // around it is visible.
    const bool shown = !friends_panel->isHidden();
    // Only opening needs a signed-in player; an open panel can still be closed after signing out.
    if (!shown && !account->signed_in_now()) {
        _toast(QStringLiteral("Sign in to see your friends."));
        return;
    }
    _sound(shown ? Sound::WindowClose : Sound::WindowOpen);
    friends_panel->setVisible(!shown);
    if (!shown) {
        friends_panel->raise();
        if (notice)
            notice->raise(); // the popup stays over everything
        // Sent after the panel is visible and in front, so listeners can work with it as shown.
        Q_EMIT friends_panel_opened();
    } else if (friends_button && friends_button->isEnabled()) {
        friends_button->setFocus(Qt::OtherFocusReason);
    } else if (action_button) {
        // Signed out, the friends button is disabled and cannot hold it.
        action_button->setFocus(Qt::OtherFocusReason);
    }
}

// Runs once per frame with the seconds since the last one. The two signals enclose the shell's own
// work, so listeners can act before or after it.
void Shell::_frame_step(double delta)
{
    Q_EMIT frame_started(delta);
    info_timer += delta;
    if (info_timer >= INFO_REFRESH_SECONDS) {
        info_timer = 0.0;
        _load_info(false);
    }
    if (info_retry_left >= 0.0) {
        info_retry_left -= delta;
        if (info_retry_left <= 0.0) {
            // Ends the countdown before loading; otherwise each later frame would start another
            // load until the reply came.
            info_retry_left = -1.0;
            _load_info(false);
        }
    }
    if (title_bar) {
        const bool shown = title_bar->style_name() != QLatin1String("none")
                           && window_mode() != runtime::WindowMode::Fullscreen;
        // Compared first so that setVisible runs on a change and not on each frame. isVisibleTo
        // ignores whether the window itself is shown, so a hidden window does not look like a
        // difference.
        if (title_bar->isVisibleTo(&root) != shown)
            title_bar->setVisible(shown);
    }
    Q_EMIT frame_finished(delta);
}

runtime::WindowMode Shell::window_mode() const
{
    const runtime::MainWindow* main_window = runtime::MainWindow::of(app);
    // Without a main window the answer is Windowed, and set_window_mode likewise does nothing.
    return main_window ? main_window->mode() : runtime::WindowMode::Windowed;
}

void Shell::set_window_mode(runtime::WindowMode mode)
{
    if (runtime::MainWindow* main_window = runtime::MainWindow::of(app))
        main_window->set_mode(mode);
}

} // namespace window
