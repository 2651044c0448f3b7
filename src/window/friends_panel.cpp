#include "friends_panel.h"

#include "accessibility.h"
#include "frame.h"
#include "outside_text.h"
#include "player_text.h"
#include "shell.h"

#include "launcher/social.h"
#include "runtime/frame_clock.h"
#include "style/glass.h"
#include "style/native_ui.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimeZone>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace window {

namespace {

Q_LOGGING_CATEGORY(lc_panel, "velmora.friends", QtWarningMsg)

const QString PLAYER = QStringLiteral("Player");
constexpr int PANEL_WIDTH = 406;
constexpr int RIGHT_GAP = 24;
constexpr int BOTTOM_GAP = 118;

// Ids, names and texts as the social service reads them: a numeric id is
// the same friend as its text.
QString text_of(const QJsonObject& record, const char* field)
{
    return social::json_text(record.value(QLatin1String(field)));
}

// The name as shown.
QString name_of(const QJsonObject& record)
{
    const QString name = text_of(record, "name");
    return name.isEmpty() ? PLAYER : player_text::isolated(bounded(name, LINE_MAX_CHARS));
}

// What a row shows, so a rebuild can find the row it built before.
QString row_key(const ListEntry& entry)
{
    const QString id = text_of(entry.record, "id");
    switch (entry.kind) {
    case ListEntry::Section:
        return QStringLiteral("section:") + entry.text;
    case ListEntry::Incoming:
        return QStringLiteral("incoming:") + id;
    case ListEntry::Outgoing:
        return QStringLiteral("outgoing:") + id;
    case ListEntry::Friend:
        return QStringLiteral("friend:") + id;
    case ListEntry::Hint:
        return QStringLiteral("hint:") + entry.text;
    }
    return {};
}

// The first widget inside `row` (or `row` itself) that takes the focus by
// tabbing, preferring one named `name` or, for unnamed buttons, reading `text`.
QWidget* focus_target(QWidget* row, const QString& name, const QString& text)
{
    QList<QWidget*> candidates{row};
    candidates += row->findChildren<QWidget*>();
    QWidget* first = nullptr;
    for (QWidget* widget : candidates) {
        if (!(widget->focusPolicy() & Qt::TabFocus))
            continue;
        const auto* button = qobject_cast<QAbstractButton*>(widget);
        if (!name.isEmpty() ? widget->objectName() == name : (button && button->text() == text))
            return widget;
        if (!first)
            first = widget;
    }
    return first;
}

void set_colour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget->setPalette(palette);
}

void set_size(QWidget* widget, int size)
{
    QFont font = widget->font();
    font.setPixelSize(size);
    widget->setFont(font);
}

// A plain-text label cut with an ellipsis to its width, so a long name never
// widens the panel. It draws the cut text itself, so a resize never changes
// its text and asks for another layout pass.
ElidedLabel* cut_label(const QString& text, QWidget* parent)
{
    auto* label = new ElidedLabel(parent);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setText(bounded(text, LINE_MAX_CHARS));
    return label;
}

// The small round status light of a friend row.
class Light : public QWidget {
public:
    Light(const QColor& colour, QWidget* parent) : QWidget(parent), _colour(colour) { setFixedSize(12, 12); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_colour);
        painter.drawEllipse(rect().adjusted(1, 1, -1, -1));
    }

private:
    QColor _colour;
};

// A message bubble: a rounded fill behind its content.
class Bubble : public QWidget {
public:
    Bubble(const QColor& fill, QWidget* parent) : QWidget(parent), _fill(fill) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_fill);
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
    }

private:
    QColor _fill;
};

void clear_layout(QWidget* box)
{
    QLayout* layout = box->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

// Widgets added to a shown box appear only after the event loop ran; show
// them now so the list is whole in the frame that built it. Showing a child
// lays out its parent's whole box again, so the box's layout is off while
// they are shown and runs once afterwards (else a long list costs the square
// of its length).
void show_children(QWidget* box)
{
    QLayout* layout = box->layout();
    const bool enabled = layout->isEnabled();
    layout->setEnabled(false);
    for (QWidget* child : box->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        child->show();
    layout->setEnabled(enabled);
    layout->activate();
}

// An empty widget of about the height of the row `entry` will get.
QWidget* stand_in(const ListEntry& entry, QWidget* rows)
{
    auto* widget = new QWidget(rows);
    widget->setFixedHeight(entry.kind == ListEntry::Section ? 30 : entry.kind == ListEntry::Friend ? 64 : 76);
    rows->layout()->addWidget(widget);
    return widget;
}

// Scrolls `scroll` so that `anchor`, a child of its content, lies `offset`
// px below the top of the view. The content is laid out now rather than in
// the next pass, so that nothing is painted at the old place first.
void keep_in_view(QScrollArea* scroll, QWidget* anchor, int offset)
{
    if (!anchor)
        return;
    QWidget* content = scroll->widget();
    QLayout* layout = content->layout();
    layout->activate();
    const int width = content->width();
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                   : layout->totalSizeHint().height();
    content->resize(width, std::max(height, scroll->viewport()->height()));
    scroll->verticalScrollBar()->setValue(anchor->y() - offset);
}

QScrollArea* scroll_for(QWidget* content, QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    return scroll;
}

} // namespace

QString presence_of(const QJsonObject& record)
{
    return social::presence(record);
}

QColor presence_colour(const QString& status)
{
    if (status == QLatin1String("in_game"))
        return QColor(0x8c, 0xf5, 0xa0);
    if (status == QLatin1String("online"))
        return QColor(0x7b, 0xe9, 0xf4);
    return QColor(0x6f, 0x7f, 0x88);
}

QColor presence_line_colour(const QString& status)
{
    const QColor base = presence_colour(status);
    const auto mix = [](int c) { return qRound(c + (255 - c) * 0.25); };
    return QColor(mix(base.red()), mix(base.green()), mix(base.blue()));
}

QString connection_line(bool online, int friend_count)
{
    return online ? QStringLiteral("Connected \u00b7 %1 friends").arg(friend_count)
                  : QStringLiteral("Connecting to the friends server\u2026");
}

std::vector<ListEntry> list_entries(bool online, const QJsonArray& friends, const QJsonArray& incoming,
                                    const QJsonArray& outgoing)
{
    std::vector<ListEntry> entries;
    if (!incoming.isEmpty()) {
        entries.push_back({ListEntry::Section, QStringLiteral("Friend requests"), {}});
        for (const QJsonValue& request : incoming)
            entries.push_back({ListEntry::Incoming, {}, request.toObject()});
    }
    if (!outgoing.isEmpty()) {
        entries.push_back({ListEntry::Section, QStringLiteral("Sent requests"), {}});
        for (const QJsonValue& request : outgoing)
            entries.push_back({ListEntry::Outgoing, {}, request.toObject()});
    }
    const QStringList titles{QStringLiteral("In game"), QStringLiteral("Online"), QStringLiteral("Offline")};
    for (int i = 0; i < PRESENCE_ORDER.size(); ++i) {
        std::vector<ListEntry> members;
        for (const QJsonValue& value : friends) {
            const QJsonObject record = value.toObject();
            if (presence_of(record) == PRESENCE_ORDER.at(i))
                members.push_back({ListEntry::Friend, {}, record});
        }
        if (members.empty())
            continue;
        entries.push_back({ListEntry::Section, QStringLiteral("%1 (%2)").arg(titles.at(i)).arg(members.size()), {}});
        entries.insert(entries.end(), members.begin(), members.end());
    }
    if (friends.isEmpty() && incoming.isEmpty() && online)
        entries.push_back({ListEntry::Hint,
                           QStringLiteral("No friends yet. Add someone by their name in the Velmora Discord server, "
                                          "or by their Discord user ID."),
                           {}});
    return entries;
}

QString join_text(const QJsonObject& room)
{
    const qint64 players = social::room_count(room.value(QStringLiteral("players")), 1);
    const qint64 capacity = social::room_count(room.value(QStringLiteral("capacity")), 2);
    return QStringLiteral("Join\n%1/%2").arg(players).arg(capacity);
}

int bottom_limit(const QWidget* parent, const QWidget* bottom_bar)
{
    if (!bottom_bar || !bottom_bar->isVisibleTo(parent) || !parent->isAncestorOf(bottom_bar))
        return parent->height();
    return bottom_bar->mapTo(parent, QPoint(0, 0)).y() - BOTTOM_BAR_GAP;
}

int bubble_text_width(const QString& text)
{
    return int(std::min<qint64>(300, 10 + 10 * qint64(text.size())));
}

QString message_time(qint64 at_ms)
{
    // The offset in force at the message's own instant: a message from
    // before a daylight-saving change keeps the hour it was written at.
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(at_ms / 1000, QTimeZone::utc());
    return utc.toLocalTime().toString(QStringLiteral("HH:mm"));
}

FriendsPanel::FriendsPanel(Shell& shell, QWidget* parent) : QWidget(parent), _shell(shell)
{
    setObjectName(QStringLiteral("FriendsPanel"));
    accessibility::name_group(this, QStringLiteral("Friends"));
    setAttribute(Qt::WA_NoMousePropagation);

    // The glass fills the whole panel: its pane and margin box move from the
    // container `glass` makes into the panel itself.
    QWidget* margin = aero::glass(this, 18, 16.0, native_ui::Tint{0.02f, 0.08f, 0.13f, 0.86f});
    QWidget* container = margin->parentWidget();
    auto* pane = container->findChild<aero::GlassPane*>(QString(), Qt::FindDirectChildrenOnly);
    auto* stack = new QStackedLayout(this);
    stack->setStackingMode(QStackedLayout::StackAll);
    stack->setContentsMargins(0, 0, 0, 0);
    pane->setParent(this);
    margin->setParent(this);
    stack->addWidget(pane);
    stack->addWidget(margin);
    stack->setCurrentWidget(margin);
    delete container;

    auto* content = static_cast<QVBoxLayout*>(margin->layout());
    _build_list_view(content);
    _build_chat_view(content);

    social::Social* social = _shell.social;
    connect(social, &social::Social::friends_changed, this, [this] {
        _rebuild_list();
        _refresh_chat_header();
    });
    connect(social, &social::Social::connection_changed, this, [this] { _rebuild_list(); });
    connect(social, &social::Social::notice, this, &FriendsPanel::_show_notice);
    connect(social, &social::Social::message_received, this, &FriendsPanel::_on_message);
    connect(social, &social::Social::history_loaded, this, &FriendsPanel::_on_history);
    connect(&_shell, &Shell::account_ended, this, &FriendsPanel::_forget_account);
    _rebuild_list();
}

bool FriendsPanel::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange && parentWidget())
        parentWidget()->installEventFilter(this);
    if (event->type() == QEvent::Show)
        _place();
    // Pointer input inside the panel never reaches what lies behind it.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
        event->accept();
        return true;
    default:
        return QWidget::event(event);
    }
}

bool FriendsPanel::eventFilter(QObject* watched, QEvent* event)
{
    const bool moved = event->type() == QEvent::Resize || event->type() == QEvent::Move;
    if (moved && (watched == parentWidget() || watched == _bottom_bar))
        _place();
    return false;
}

void FriendsPanel::_place()
{
    const QWidget* parent = parentWidget();
    if (!parent)
        return;
    if (!_bottom_bar) {
        // The bottom bar grows taller when its line wraps in a narrow window:
        // the panel follows its top edge.
        _bottom_bar = parent->findChild<QWidget*>(QStringLiteral("BottomBar"));
        if (_bottom_bar)
            _bottom_bar->installEventFilter(this);
    }
    const int top = property("top_offset").toInt();
    const int bottom = std::min(parent->height() - BOTTOM_GAP, bottom_limit(parent, _bottom_bar));
    setGeometry(parent->width() - RIGHT_GAP - PANEL_WIDTH, top, PANEL_WIDTH, std::max(0, bottom - top));
}

void FriendsPanel::_build_list_view(QVBoxLayout* content)
{
    _list = new QWidget(this);
    _list->setObjectName(QStringLiteral("List"));
    auto* column = new QVBoxLayout(_list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    content->addWidget(_list);

    QWidget* header = _shell._row(_list);
    _shell._heading(header, QStringLiteral("Friends"), 30);
    static_cast<QHBoxLayout*>(header->layout())->addStretch(1);
    _shell._button(
        header, QStringLiteral("Close"), [this] { _shell.toggle_friends(); }, QStringLiteral("CloseFriends"));

    _connection = _shell._label(_list, QString(), 16);
    _connection->setObjectName(QStringLiteral("Connection"));

    QWidget* add_row = _shell._row(_list);
    _add_field = new QLineEdit(add_row);
    _add_field->setObjectName(QStringLiteral("AddFriend"));
    _add_field->setPlaceholderText(QStringLiteral("Name or Discord user ID"));
    _add_field->setAccessibleName(QStringLiteral("Add a friend by name or Discord user ID"));
    _add_field->setMaxLength(40);
    _add_field->setMinimumHeight(46);
    add_row->layout()->addWidget(_add_field);
    connect(_add_field, &QLineEdit::returnPressed, this, &FriendsPanel::_add_friend);
    _shell._button(
        add_row, QStringLiteral("Add"), [this] { _add_friend(); }, QStringLiteral("AddButton"));

    _rows = new QWidget;
    _rows->setObjectName(QStringLiteral("Rows"));
    auto* rows = new QVBoxLayout(_rows);
    rows->setContentsMargins(0, 0, 8, 0);
    rows->setSpacing(8);
    rows->setAlignment(Qt::AlignTop);
    _rows_scroll = scroll_for(_rows, _list);
    column->addWidget(_rows_scroll, 1);
    // The scroll area follows the keyboard focus through the rows.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && _rows->isAncestorOf(now))
            _rows_scroll->ensureWidgetVisible(now, 0, 8);
    });
}

void FriendsPanel::_build_chat_view(QVBoxLayout* content)
{
    _chat = new QWidget(this);
    _chat->setObjectName(QStringLiteral("Chat"));
    _chat->hide();
    auto* column = new QVBoxLayout(_chat);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    content->addWidget(_chat);

    QWidget* header = _shell._row(_chat);
    _shell._button(
        header, QStringLiteral("Back"), [this] { _close_chat(); }, QStringLiteral("BackToList"));
    auto* titles = new QWidget(header);
    auto* titles_column = new QVBoxLayout(titles);
    titles_column->setContentsMargins(0, 0, 0, 0);
    titles_column->setSpacing(2);
    static_cast<QHBoxLayout*>(header->layout())->addWidget(titles, 1);
    _chat_name = cut_label(QString(), titles);
    QFont heading = native_ui::heading();
    heading.setPixelSize(26);
    _chat_name->setFont(heading);
    set_colour(_chat_name, native_ui::CYAN);
    titles_column->addWidget(_chat_name);
    _chat_status = cut_label(QString(), titles);
    set_size(_chat_status, 15);
    titles_column->addWidget(_chat_status);

    _messages = new QWidget;
    _messages->setObjectName(QStringLiteral("Messages"));
    auto* messages = new QVBoxLayout(_messages);
    messages->setContentsMargins(0, 0, 8, 0);
    messages->setSpacing(4);
    messages->setAlignment(Qt::AlignTop);
    _messages_scroll = scroll_for(_messages, _chat);
    column->addWidget(_messages_scroll, 1);
    // Scrolled to its end, the thread stays there while it grows: bubbles
    // take their heights only as the layout catches up, after the scroll.
    QScrollBar* bar = _messages_scroll->verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (_follow_end)
            bar->setValue(maximum);
    });
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) { _follow_end = value >= bar->maximum(); });

    QWidget* send_row = _shell._row(_chat);
    _message_field = new QLineEdit(send_row);
    _message_field->setObjectName(QStringLiteral("MessageField"));
    _message_field->setAccessibleName(QStringLiteral("Message"));
    _message_field->setPlaceholderText(QStringLiteral("Message"));
    _message_field->setMaxLength(500);
    _message_field->setMinimumHeight(46);
    send_row->layout()->addWidget(_message_field);
    connect(_message_field, &QLineEdit::returnPressed, this, &FriendsPanel::_send);
    _shell._button(
        send_row, QStringLiteral("Send"), [this] { _send(); }, QStringLiteral("Send"));

    QWidget* room_row = _shell._row(_chat);
    QPushButton* invite = _shell._button(
        room_row, QStringLiteral("Invite to my room"),
        [this] {
            _shell._sound(Sound::Confirm);
            if (!_shell.social->invite(_chat_with))
                _show_notice(QStringLiteral("Not connected. Your invite was not sent."));
        },
        QStringLiteral("InviteFriend"));
    invite->setToolTip(QStringLiteral("Invite them into the private online room you have open in the game"));
    _join_room = _shell._button(
        room_row, QStringLiteral("Join their room"),
        [this] {
            _shell._sound(Sound::Confirm);
            if (!_shell.social->join(_chat_with))
                _show_notice(QStringLiteral("Not connected. Try joining again in a moment."));
        },
        QStringLiteral("JoinFriendRoom"));
    _join_room->hide();

    QPushButton* remove = _shell._button(
        _chat, QStringLiteral("Remove friend"), [this] { _ask_remove(); }, QStringLiteral("RemoveFriend"));
    remove->setFlat(true);
}

void FriendsPanel::opened()
{
    // Offline, the list comes with the connection's next "friends" anyway.
    if (!_shell.social->refresh())
        qCDebug(lc_panel) << "no fresh friend list asked: not connected";
    _focus_later(_chat_with.isEmpty() ? _add_field : _message_field);
}

void FriendsPanel::_focus_later(QWidget* widget)
{
    _shell.clock.defer(widget, [widget] { widget->setFocus(Qt::OtherFocusReason); });
}

void FriendsPanel::_rebuild_list()
{
    social::Social& social = *_shell.social;
    _notice_text.clear();
    _connection->setPalette(QPalette()); // back to the theme's colour
    _connection->setText(connection_line(social.online(), int(social.friends().size())));

    // A row whose key and record are unchanged is kept as it is (a sync
    // mostly repeats the list); only new or changed entries are built.
    QMultiHash<QString, size_t> built;
    for (size_t i = 0; i < _row_entries.size(); ++i)
        built.insert(_row_entries[i].key, i);
    QSet<QString> known;
    for (const Row& row : _row_entries)
        known.insert(row.key);
    // At most ROWS_PER_FRAME new rows now, top first; stand-ins hold the
    // places of the others until the next frames build them, so a long new
    // list shows within one frame.
    int fresh = 0;
    std::vector<Row> rows;
    for (const ListEntry& entry :
         list_entries(social.online(), social.friends(), social.incoming(), social.outgoing())) {
        Row row;
        row.key = row_key(entry);
        row.record = entry.record;
        auto found = built.find(row.key);
        while (found != built.end() && found.key() == row.key && _row_entries[*found].record != row.record)
            ++found;
        if (found != built.end() && found.key() == row.key) {
            row = _row_entries[*found];
            built.erase(found);
            if (row.status) {
                // The presence line counts time ("5 min"), so it can change
                // while the record stays the same.
                const QString line = social::status_text(row.record, _shell.clock);
                row.status->setText(bounded(line, LINE_MAX_CHARS));
                set_plain_tool_tip(row.button, line);
            }
        } else if (fresh < ROWS_PER_FRAME) {
            row.widget = _build_row(entry, row);
            ++fresh;
        } else {
            row.widget = stand_in(entry, _rows);
            row.pending = true;
            row.entry = entry;
        }
        rows.push_back(row);
    }
    _set_rows(std::move(rows));
    _build_pending_later();
    if (_request_sent)
        _show_new_request(known);
}

void FriendsPanel::_show_new_request(const QSet<QString>& known)
{
    // The request the player just sent appears under "Sent requests",
    // which may lie above the part of the list in view: it is brought into
    // view once, as the list first shows it.
    for (const Row& row : _row_entries) {
        if (!row.key.startsWith(QLatin1String("outgoing:")))
            continue;
        if (known.contains(row.key))
            continue;
        _request_sent = false;
        QPointer<QWidget> card = row.widget;
        _shell.clock.defer(this, [this, card] {
            if (!card)
                return;
            _rows->layout()->activate();
            _rows_scroll->ensureWidgetVisible(card, 0, 8);
        });
        return;
    }
}

void FriendsPanel::_build_pending_later()
{
    const auto pending = [](const Row& row) { return row.pending; };
    if (_pending_step || std::none_of(_row_entries.begin(), _row_entries.end(), pending))
        return;
    // A timer of a moment fires in the next frame, where a deferred call
    // would run in this one.
    _pending_step = true;
    _shell.clock.after(0.001, this, [this] {
        _pending_step = false;
        QSet<QWidget*> staying;
        for (const Row& row : _row_entries) {
            if (!row.pending)
                staying.insert(row.widget);
        }
        const auto [anchor, offset] = _scroll_anchor(staying);
        QLayout* layout = _rows->layout();
        int fresh = 0;
        for (Row& row : _row_entries) {
            if (!row.pending)
                continue;
            if (fresh++ == ROWS_PER_FRAME)
                break;
            QWidget* built = _build_row(row.entry, row);
            layout->removeWidget(built); // the builders add it at the end
            delete layout->replaceWidget(row.widget, built);
            delete row.widget;
            row.widget = built;
            row.pending = false;
        }
        show_children(_rows);
        _keep_in_view(anchor, offset);
        _build_pending_later();
    });
}

void FriendsPanel::_set_rows(std::vector<Row> rows)
{
    QLayout* layout = _rows->layout();
    bool same_order = size_t(layout->count()) == rows.size();
    for (size_t i = 0; same_order && i < rows.size(); ++i)
        same_order = layout->itemAt(int(i))->widget() == rows[i].widget;
    if (same_order) {
        _row_entries = std::move(rows);
        return;
    }

    QSet<QWidget*> staying;
    for (const Row& row : rows)
        staying.insert(row.widget);
    const auto [anchor, offset] = _scroll_anchor(staying);
    // Where the focus was when its row is built anew or goes.
    QWidget* focused = QApplication::focusWidget();
    QString focus_key, focus_name, focus_text;
    std::optional<size_t> focus_index;
    for (size_t i = 0; focused && i < _row_entries.size(); ++i) {
        QWidget* old = _row_entries[i].widget;
        if (!staying.contains(old) && (old == focused || old->isAncestorOf(focused))) {
            focus_index = i;
            focus_key = _row_entries[i].key;
            focus_name = focused->objectName();
            if (const auto* button = qobject_cast<QAbstractButton*>(focused))
                focus_text = button->text();
        }
    }

    while (QLayoutItem* item = layout->takeAt(0))
        delete item;
    for (const Row& row : _row_entries) {
        if (!staying.contains(row.widget))
            delete row.widget;
    }
    for (const Row& row : rows)
        layout->addWidget(row.widget);
    _row_entries = std::move(rows);
    show_children(_rows);
    _keep_in_view(anchor, offset);
    if (focus_index)
        _refocus(focus_key, focus_name, focus_text, *focus_index);
}

void FriendsPanel::_refocus(const QString& key, const QString& name, const QString& text, size_t index)
{
    QWidget* target = nullptr;
    for (const Row& row : _row_entries) {
        if (row.key == key)
            target = focus_target(row.widget, name, text);
    }
    // The row went: the one now in its place, else the nearest above, else
    // the add field.
    for (size_t i = std::min(index, _row_entries.size()); !target && i < _row_entries.size(); ++i)
        target = focus_target(_row_entries[i].widget, QString(), QString());
    for (size_t i = std::min(index, _row_entries.size()); !target && i-- > 0;)
        target = focus_target(_row_entries[i].widget, QString(), QString());
    (target ? target : _add_field)->setFocus(Qt::OtherFocusReason);
}

std::pair<QWidget*, int> FriendsPanel::_scroll_anchor(const QSet<QWidget*>& staying) const
{
    // The focused row when it stays, else the first staying row not above
    // the view: the rows in view stay where they are on the screen.
    const int top = _rows_scroll->verticalScrollBar()->value();
    QWidget* focused = QApplication::focusWidget();
    QWidget* anchor = nullptr;
    for (const Row& row : _row_entries) {
        if (!staying.contains(row.widget))
            continue;
        if (focused && (row.widget == focused || row.widget->isAncestorOf(focused)))
            return {row.widget, row.widget->y() - top};
        if (!anchor && row.widget->geometry().bottom() >= top)
            anchor = row.widget;
    }
    return {anchor, anchor ? anchor->y() - top : 0};
}

void FriendsPanel::_keep_in_view(QWidget* anchor, int offset)
{
    keep_in_view(_rows_scroll, anchor, offset);
}

QWidget* FriendsPanel::_build_row(const ListEntry& entry, Row& row)
{
    switch (entry.kind) {
    case ListEntry::Section:
        return _shell._heading(_rows, entry.text, 22);
    case ListEntry::Incoming:
    case ListEntry::Outgoing:
        return _add_card(entry.record, entry.kind == ListEntry::Incoming);
    case ListEntry::Friend:
        return _add_friend_row(entry.record, row);
    case ListEntry::Hint:
        return _shell._label(_rows, entry.text, 17);
    }
    return nullptr;
}

QWidget* FriendsPanel::_add_card(const QJsonObject& request, bool incoming)
{
    const QString id = text_of(request, "id");
    auto* card = new QWidget(_rows);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    _rows->layout()->addWidget(card);
    auto* name = cut_label(name_of(request), card);
    set_size(name, 19);
    column->addWidget(name);

    QWidget* line = _shell._row(card);
    auto* sub = cut_label(incoming ? QStringLiteral("Friend request") : QStringLiteral("Request sent"), line);
    set_size(sub, 15);
    set_colour(sub, incoming ? native_ui::GOLD : SENT_COLOUR);
    sub->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    static_cast<QHBoxLayout*>(line->layout())->addWidget(sub, 1);
    social::Social* social = _shell.social;
    if (incoming) {
        _shell._button(line, QStringLiteral("Accept"), [this, social, id] {
            _shell._sound(Sound::Confirm);
            _tell_if_unsent(social->accept(id));
        });
        _shell._button(line, QStringLiteral("Decline"), [this, social, id] {
            _shell._sound(Sound::Cancel);
            _tell_if_unsent(social->decline(id));
        });
    } else {
        _shell._button(line, QStringLiteral("Cancel"), [this, social, id] { _tell_if_unsent(social->remove(id)); });
    }
    return card;
}

QWidget* FriendsPanel::_add_friend_row(const QJsonObject& record, Row& entry)
{
    const QString id = text_of(record, "id");
    const QString status = presence_of(record);
    const QString line_text = social::status_text(record, _shell.clock);

    QWidget* row = _shell._row(_rows);
    auto* button = new QPushButton(row);
    button->setObjectName(QStringLiteral("Friend_") + id);
    button->setMinimumHeight(64);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    set_plain_tool_tip(button, line_text);
    button->setAccessibleName(name_of(record));
    static_cast<QHBoxLayout*>(row->layout())->addWidget(button, 1);
    connect(button, &QPushButton::clicked, this, [this, id] {
        _shell._sound(Sound::Confirm);
        open_chat(id);
    });

    auto* inside = new QHBoxLayout(button);
    inside->setContentsMargins(14, 6, 14, 6);
    inside->setSpacing(10);
    auto* light = new Light(presence_colour(status), button);
    inside->addWidget(light, 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(0);
    auto* name = cut_label(name_of(record), button);
    set_size(name, 19);
    lines->addWidget(name);
    auto* status_label = cut_label(line_text, button);
    status_label->setObjectName(QStringLiteral("Status"));
    set_size(status_label, 14);
    set_colour(status_label, presence_line_colour(status));
    lines->addWidget(status_label);
    inside->addLayout(lines, 1);
    const qint64 unread = social::json_integer(record.value(QStringLiteral("unread")));
    if (unread > 0) {
        auto* count = new QLabel(shown_count(unread), button);
        count->setObjectName(QStringLiteral("Unread"));
        set_size(count, 18);
        set_colour(count, native_ui::GOLD);
        inside->addWidget(count, 0, Qt::AlignVCenter);
    }
    for (QWidget* child : button->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    entry.status = status_label;
    entry.button = button;

    const QJsonValue room = record.value(QStringLiteral("room"));
    if (room.isObject()) {
        auto* join = new QPushButton(join_text(room.toObject()), row);
        join->setObjectName(QStringLiteral("Join_") + id);
        join->setAccessibleName(
            QStringLiteral("Join %1's room").arg(player_text::in_sentence(text_of(record, "name"))));
        join->setToolTip(QStringLiteral("Join their room"));
        join->setFixedWidth(88);
        // Two short lines in a square button: the row's own text size would
        // cut "Join" short.
        QFont small = join->font();
        small.setPixelSize(15);
        join->setFont(small);
        // As tall as its row, never taller: an expanding button stretched the
        // row over a tall panel's empty space.
        join->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        row->layout()->addWidget(join);
        connect(join, &QPushButton::clicked, this, [this, id] {
            _shell._sound(Sound::Confirm);
            _tell_if_unsent(_shell.social->join(id));
        });
    }
    return row;
}

void FriendsPanel::_show_notice(const QString& text)
{
    _notice_text = bounded(text, LINE_MAX_CHARS);
    _connection->setText(_notice_text);
    set_colour(_connection, native_ui::GOLD);
    // The connection line is part of the list view. In a chat the notice
    // (an invite sent, no room open) shows under the friend's name instead,
    // as the chat's own failures do.
    if (!_chat_with.isEmpty()) {
        _chat_status->setText(_notice_text);
        set_colour(_chat_status, native_ui::GOLD);
    }
    _shell.clock.after(NOTICE_SECONDS, this, [this, text = _notice_text] {
        if (!_chat_with.isEmpty() && _chat_status->text() == text)
            _refresh_chat_header();
        if (_notice_text == text && _connection->text() == text)
            _rebuild_list();
    });
}

void FriendsPanel::_add_friend()
{
    const QString query = _add_field->text().trimmed();
    if (query.isEmpty())
        return;
    if (_shell.social->add_friend(query)) {
        _add_field->clear();
        _request_sent = true;
    } else {
        _show_notice(QStringLiteral("Not connected to the friends server yet."));
    }
}

void FriendsPanel::open_chat(const QString& id)
{
    if (id.isEmpty())
        return;
    _chat_with = id;
    _list->hide();
    _chat->show();
    _refresh_chat_header();
    if (_chat_with.isEmpty())
        return; // the friend is already gone
    _render_thread();
    // Offline, the cached thread is shown; the unread count is cleared here
    // either way, and the server's own clears with the next read mark.
    if (!_shell.social->history(id) || !_shell.social->mark_read(id))
        qCDebug(lc_panel) << "a chat opened while not connected: no history or read mark sent";
    _shell._refresh_friends_button();
    _focus_later(_message_field);
}

void FriendsPanel::_close_chat()
{
    _chat_with.clear();
    _chat->hide();
    _list->show();
    _rebuild_list();
    _focus_later(_add_field);
}

void FriendsPanel::_refresh_chat_header()
{
    if (_chat_with.isEmpty())
        return;
    const QJsonObject record = _shell.social->friend_record(_chat_with);
    if (record.isEmpty()) {
        _close_chat();
        return;
    }
    _chat_name->setText(name_of(record));
    _join_room->setVisible(record.value(QStringLiteral("room")).isObject());
    _chat_status->setText(bounded(social::status_text(record, _shell.clock), LINE_MAX_CHARS));
    set_colour(_chat_status, presence_line_colour(presence_of(record)));
}

void FriendsPanel::_tell_if_unsent(bool sent)
{
    if (!sent)
        _show_notice(QStringLiteral("Not connected to the friends server yet."));
}

void FriendsPanel::_send()
{
    const QString text = _message_field->text().trimmed();
    if (text.isEmpty() || _chat_with.isEmpty())
        return;
    if (_shell.social->say(_chat_with, text)) {
        _message_field->clear();
    } else {
        _chat_status->setText(QStringLiteral("Not connected. Your message was not sent."));
        set_colour(_chat_status, native_ui::GOLD);
    }
}

void FriendsPanel::_on_message(const QString& with, const QJsonObject& message)
{
    QJsonArray& thread = _threads[with];
    thread.append(message);
    // A thread holds what a history holds: the oldest message goes.
    if (thread.size() > social::Social::HISTORY_MAX_MESSAGES)
        thread.removeFirst();
    if (with == _chat_with && isVisible()) {
        // A message arrives only over a connection, so this goes out.
        if (!_shell.social->mark_read(with))
            qCDebug(lc_panel) << "a read mark could not be sent";
        _render_thread();
    } else if (text_of(message, "from") != _shell.social->me() && _sound_frame != _shell.clock.frame_count()) {
        // One chime and one announcement for all the messages of a frame:
        // a burst is heard once.
        _sound_frame = _shell.clock.frame_count();
        _shell._sound(Sound::WindowOpen);
        const QString name = text_of(_shell.social->friend_record(with), "name");
        accessibility::announce(_shell.friends_button ? static_cast<QWidget*>(_shell.friends_button) : this,
                                QStringLiteral("New message from %1")
                                    .arg(name.isEmpty() ? QStringLiteral("a friend") : player_text::in_sentence(name)));
    }
}

void FriendsPanel::_on_history(const QString& with, const QJsonArray& messages)
{
    _threads.insert(with, messages);
    if (with == _chat_with)
        _render_thread();
}

void FriendsPanel::_render_thread()
{
    const QJsonArray thread = _threads.value(_chat_with);
    const QString me = _shell.social->me();
    // The same thread grown at its end (a message arrived, or the history
    // repeats what is shown): only the new messages are added.
    bool grown = _shown_with == _chat_with && _shown_me == me && !_shown.isEmpty() && thread.size() >= _shown.size();
    for (qsizetype i = 0; grown && i < _shown.size(); ++i)
        grown = thread.at(i) == _shown.at(i);
    _shown_with = _chat_with;
    _shown_me = me;
    if (grown) {
        _add_bubbles(thread, _shown.size(), thread.size(), -1);
    } else {
        clear_layout(_messages);
        ++_thread_rendering; // earlier bubbles still to come belong to the old thread
        if (thread.isEmpty())
            _shell._label(_messages, QStringLiteral("No messages yet. Say hi!"), 16);
        // The newest messages now, the earlier ones over the next frames: a
        // long thread opens within one frame, at its end.
        _built_from = std::max<qsizetype>(0, thread.size() - BUBBLES_PER_FRAME);
        _add_bubbles(thread, _built_from, thread.size(), -1);
        _build_earlier_later();
    }
    _shown = thread;
    show_children(_messages);
    _follow_end = true;
    QScrollArea* scroll = _messages_scroll;
    _shell.clock.defer(scroll,
                       [scroll] { scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum()); });
}

void FriendsPanel::_build_earlier_later()
{
    if (_built_from <= 0)
        return;
    // A timer of a moment fires in the next frame, where a deferred call
    // would run in this one.
    const int rendering = _thread_rendering;
    _shell.clock.after(0.001, this, [this, rendering] {
        if (rendering != _thread_rendering)
            return;
        QLayout* column = _messages->layout();
        QWidget* anchor = column->count() > 0 ? column->itemAt(0)->widget() : nullptr;
        const int offset = anchor ? anchor->y() - _messages_scroll->verticalScrollBar()->value() : 0;
        const qsizetype to = _built_from;
        _built_from = std::max<qsizetype>(0, to - BUBBLES_PER_FRAME);
        _add_bubbles(_shown, _built_from, to, 0);
        show_children(_messages);
        // Read further up, the player keeps their place; at the end, the
        // thread stays at its end.
        if (!_follow_end)
            keep_in_view(_messages_scroll, anchor, offset);
        _build_earlier_later();
    });
}

void FriendsPanel::_add_bubbles(const QJsonArray& thread, qsizetype from, qsizetype to, int at)
{
    auto* column = static_cast<QVBoxLayout*>(_messages->layout());
    for (qsizetype i = from; i < to; ++i) {
        const QJsonValue value = thread.at(i);
        if (!value.isObject())
            continue;
        const QJsonObject message = value.toObject();
        const bool own = text_of(message, "from") == _shown_me;
        const Qt::Alignment side = own ? Qt::AlignRight : Qt::AlignLeft;

        auto* bubble = new Bubble(own ? QColor::fromRgbF(0.1f, 0.42f, 0.62f, 0.85f)
                                      : QColor::fromRgbF(0.05f, 0.12f, 0.18f, 0.85f),
                                  _messages);
        bubble->setObjectName(QStringLiteral("Bubble"));
        auto* inside = new QVBoxLayout(bubble);
        inside->setContentsMargins(10, 10, 10, 10);
        const QString text = bounded(text_of(message, "text"), TEXT_MAX_CHARS);
        auto* label = new QLabel(text, bubble);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        // A message runs in the direction of its first strong letter: a
        // right-to-left one starts at the bubble's right edge, and its
        // leading and trailing punctuation keeps its place.
        label->setLayoutDirection(text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
        label->setMinimumWidth(bubble_text_width(text));
        label->setMaximumWidth(300);
        set_size(label, 17);
        inside->addWidget(label);
        column->insertWidget(at, bubble, 0, side);
        if (at >= 0)
            ++at;

        auto* time = new QLabel(message_time(social::json_integer(message.value(QStringLiteral("at")))), _messages);
        set_size(time, 12);
        set_colour(time, QColor(0x9f, 0xb3, 0xbd));
        column->insertWidget(at, time, 0, side);
        if (at >= 0)
            ++at;
    }
}

void FriendsPanel::_forget_account()
{
    _threads.clear();
    _message_field->clear();
    _add_field->clear();
    _notice_text.clear();
    if (!_chat_with.isEmpty()) {
        _chat_with.clear();
        _chat->hide();
        _list->show();
    }
    // Nothing of the old thread stays built, not even hidden: the next
    // chat opened renders from the (now empty) cache.
    clear_layout(_messages);
    ++_thread_rendering;
    _shown_with.clear();
    _shown_me.clear();
    _shown = QJsonArray();
    _rebuild_list();
}

void FriendsPanel::_ask_remove()
{
    const QString id = _chat_with;
    const QJsonObject record = _shell.social->friend_record(id);
    const QString name = text_of(record, "name");
    const QString shown = name.isEmpty() ? QStringLiteral("this player") : player_text::in_sentence(name);
    _shell._popup(
        QStringLiteral("Remove friend?"),
        QStringLiteral("Remove %1 from your friends? Your messages are kept if you add each other again.").arg(shown),
        {PopupButton{QStringLiteral("Remove"), [this, id] {
                         if (!_shell.social->remove(id)) {
                             _show_notice(QStringLiteral("Not connected. Your friend was not removed."));
                             return;
                         }
                         if (_chat_with == id)
                             _close_chat();
                     }}});
}

} // namespace window
