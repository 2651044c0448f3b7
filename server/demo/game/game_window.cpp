/*
 * Builds the window from the launch options, then follows a GameLink once attach() is called. Each
 * value label is kept in _values under its object name, and later changes find it there. Signals
 * from the link lead to _update_link, which reads the link's current state afresh, while a
 * received join code also changes the activity that the link reports. Clicks on the room button go
 * the other way, from the window to the link.
 */
#include "game_window.h"

#include "game_link.h"

#include <QGridLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel* _plain_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Names, channels and codes come from outside the program; as plain text, any markup in them
    // is shown and not interpreted.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

QStringList GameWindow::value_names()
{
    // These must match the names given to _add_row in the constructor. The report in main.cpp uses
    // the label of each name without a null check, so a name without a row would crash it.
    return {QStringLiteral("Channel"), QStringLiteral("Player"),       QStringLiteral("JoinCode"),
            QStringLiteral("Session"), QStringLiteral("RichPresence"), QStringLiteral("StartedBy"),
            QStringLiteral("Build"),   QStringLiteral("Online")};
}

GameWindow::GameWindow(const LaunchOptions& options, const QString& version, const QString& kind, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("DemoGame"));
    setWindowTitle(QStringLiteral("Quintar Velmora (demo)"));
    // The selectors depend on the object names "DemoGame" and "Heading" and on the "caption"
    // property that _add_row sets; renaming one of them loses its style.
    setStyleSheet(QStringLiteral("#DemoGame { background: #082133; }"
                                 "QLabel { color: #d8f6fa; font-size: 15px; }"
                                 "QLabel#Heading { color: #f1f976; font-size: 30px; font-weight: bold; }"
                                 "QLabel[caption=\"true\"] { color: #7be9f4; }"
                                 "QPushButton { color: #082133; background: #7be9f4; border: none; border-radius: 6px;"
                                 "  padding: 8px 28px; font-size: 16px; font-weight: bold; }"
                                 "QPushButton:hover { background: #f1f976; }"
                                 "QPushButton:disabled { background: #23404f; color: #6f8f9c; }"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 28, 32, 24);
    layout->setSpacing(18);
    auto* heading = _plain_label(QStringLiteral("QUINTAR VELMORA"), this);
    heading->setObjectName(QStringLiteral("Heading"));
    layout->addWidget(heading);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(10);
    layout->addLayout(grid);
    _add_row(grid, QStringLiteral("Channel"), QStringLiteral("Channel"),
             options.channel.isEmpty() ? QStringLiteral("None given") : options.channel_name());
    _add_row(grid, QStringLiteral("Player"), QStringLiteral("Player"),
             options.player.isEmpty() ? QStringLiteral("Nobody") : options.player);
    // The row starts empty and set_join_code fills it, so the word for "no code" is chosen in one
    // place. The row must exist first, or there is no label to fill.
    _add_row(grid, QStringLiteral("JoinCode"), QStringLiteral("Join code"), QString());
    set_join_code(options.join_code);
    // The session is a secret: the game says whether it has one, never what it is.
    _add_row(grid, QStringLiteral("Session"), QStringLiteral("Session"),
             options.session.isEmpty() ? QStringLiteral("None") : QStringLiteral("Received"));
    _add_row(grid, QStringLiteral("RichPresence"), QStringLiteral("Rich presence"),
             options.rich_presence ? QStringLiteral("On") : QStringLiteral("Off"));
    _add_row(grid, QStringLiteral("StartedBy"), QStringLiteral("Started by"),
             options.from_launcher ? QStringLiteral("The launcher")
                                   : QStringLiteral("Hand (start it from the launcher)"));
    _add_row(grid, QStringLiteral("Build"), QStringLiteral("Build"), QStringLiteral("%1 (%2)").arg(version, kind));
    // Stays "Offline" until attach() brings a link whose state can be shown.
    _add_row(grid, QStringLiteral("Online"), QStringLiteral("Online"), QStringLiteral("Offline"));
    // Kept because the options are not stored, and attach() and later joins still need the name as
    // the activity's detail.
    _channel_name = options.channel_name();
    _joined = !options.join_code.isEmpty();
    // The value column takes the spare width, and the captions stay as narrow as their text.
    grid->setColumnStretch(1, 1);

    layout->addStretch(1);
    _quit = new QPushButton(QStringLiteral("Quit"), this);
    _quit->setObjectName(QStringLiteral("Quit"));
    _quit->setDefault(true);
    connect(_quit, &QPushButton::clicked, this, &QWidget::close);
    _room = new QPushButton(QStringLiteral("Open a room"), this);
    _room->setObjectName(QStringLiteral("Room"));
    // Opening a room needs a welcomed connection; _update_link enables the button when there is
    // one.
    _room->setEnabled(false);
    connect(_room, &QPushButton::clicked, this, [this] {
        if (_link)
            _link->set_room_open(!_link->room_open());
        // set_room_open emits no state_changed, so the button's text has to be refreshed here.
        _update_link();
    });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(_room);
    buttons->addStretch(1);
    buttons->addWidget(_quit);
    layout->addLayout(buttons);
    resize(560, 400);
}

// Adds a caption and its value as the next row, and records the value label under name for value()
// to find.
void GameWindow::_add_row(QGridLayout* grid, const QString& name, const QString& caption, const QString& text)
{
    const int row = grid->rowCount();
    auto* caption_label = _plain_label(caption, this);
    // Set before the window is shown, so the style sheet's caption rule already matches when the
    // label is first styled.
    caption_label->setProperty("caption", true);
    auto* value_label = _plain_label(text, this);
    value_label->setObjectName(name);
    grid->addWidget(caption_label, row, 0);
    grid->addWidget(value_label, row, 1);
    _values.insert(name, value_label);
}

void GameWindow::set_join_code(const QString& code)
{
    if (QLabel* label = value(QStringLiteral("JoinCode")))
        label->setText(code.isEmpty() ? QStringLiteral("None") : code);
}

// Connects first and starts last: start() can change the state at once, for example when there is
// no session, and the window must already be listening. The activity is set before the start so
// that the first welcome reports it.
void GameWindow::attach(GameLink* link)
{
    _link = link;
    connect(link, &GameLink::state_changed, this, &GameWindow::_update_link);
    connect(link, &GameLink::join_received, this, [this](const QString& code) {
        set_join_code(code);
        // Stays true for the rest of the run; no code here marks the player as having left the
        // room.
        _joined = true;
        _link->set_activity(QStringLiteral("In a friend's room"), _channel_name);
    });
    link->set_activity(_joined ? QStringLiteral("In a friend's room") : QStringLiteral("In the lobby"), _channel_name);
    link->start();
    _update_link();
}

void GameWindow::_update_link()
{
    if (!_link)
        return;
    value(QStringLiteral("Online"))->setText(_link->state_text());
    _room->setEnabled(_link->connected());
    // The link remembers an open room across a dropped connection, so the button can read "Close
    // the room" while it is disabled.
    _room->setText(_link->room_open() ? QStringLiteral("Close the room") : QStringLiteral("Open a room"));
}
