#pragma once

#include <QColor>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace window {

class Shell;

// --- plain decisions of the panel ---

inline const QStringList PRESENCE_ORDER{QStringLiteral("in_game"), QStringLiteral("online"), QStringLiteral("offline")};
inline constexpr double NOTICE_SECONDS = 6.0;
inline const QColor SENT_COLOUR{0x9f, 0xb3, 0xbd};
// How many messages of a thread are turned into bubbles in one frame.
inline constexpr qsizetype BUBBLES_PER_FRAME = 20;
// How many new entries of the friend list are built in one frame.
inline constexpr int ROWS_PER_FRAME = 30;

// A record's status; absent counts as "offline".
QString presence_of(const QJsonObject& record);
// The status light's colour; offline's for an unknown status.
QColor presence_colour(const QString& status);
// The presence line's colour: the status colour mixed 25% toward white.
QColor presence_line_colour(const QString& status);
// "Connected · %d friends" while online, else "Connecting to the friends server…".
QString connection_line(bool online, int friend_count);

// One entry of the list, top to bottom.
struct ListEntry {
    enum Kind { Section, Incoming, Outgoing, Friend, Hint } kind = Section;
    QString text;       // the section title or the hint
    QJsonObject record; // the request or friend
};
std::vector<ListEntry> list_entries(bool online, const QJsonArray& friends, const QJsonArray& incoming,
                                    const QJsonArray& outgoing);

// "Join\n%d/%d" with players (1) and capacity (2) when absent.
QString join_text(const QJsonObject& room);
// The least width of a message's text: min(300, 10 + 10 × characters).
int bubble_text_width(const QString& text);
// How many pixels the panel keeps clear above the bottom bar's rim.
inline constexpr int BOTTOM_BAR_GAP = 10;
// Where the panel's bottom may reach in `parent`: BOTTOM_BAR_GAP above the
// top of `bottom_bar` when that is shown inside `parent`, else its bottom.
int bottom_limit(const QWidget* parent, const QWidget* bottom_bar);
// "HH:MM" on the 24-hour clock of the local time at `at_ms` (ms since the
// epoch), with the offset from UTC in force at that instant.
QString message_time(qint64 at_ms);

// The social side panel: the friend list with requests and the chat with one
// friend. It is created hidden; the shell shows and hides it.
class FriendsPanel : public QWidget {
    Q_OBJECT
public:
    explicit FriendsPanel(Shell& shell, QWidget* parent = nullptr);

    // The shell showed the panel: a fresh sync, and the focus into the field
    // of the view in front.
    void opened();
    void open_chat(const QString& id);

    const QString& chat_with() const { return _chat_with; }
    const QHash<QString, QJsonArray>& threads() const { return _threads; }

    void _rebuild_list();
    void _close_chat();
    void _refresh_chat_header();
    void _render_thread();
    void _add_friend();
    void _send();
    void _show_notice(const QString& text);
    // A request the service could not send is told as a notice.
    void _tell_if_unsent(bool sent);
    void _on_message(const QString& with, const QJsonObject& message);
    void _on_history(const QString& with, const QJsonArray& messages);
    void _ask_remove();
    // The account signed out: its threads, drafts, notice and open chat go.
    void _forget_account();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _place();
    void _build_list_view(QVBoxLayout* content);
    void _build_chat_view(QVBoxLayout* content);
    // One entry of "Rows" as built: reused by the next rebuild while its
    // key and record stay the same.
    struct Row {
        QString key; // kind and id, or the section title
        QJsonObject record;
        QWidget* widget = nullptr;
        QLabel* status = nullptr;      // a friend row's presence line
        QPushButton* button = nullptr; // a friend row's button
        // A stand-in of about the row's height, until a later frame builds
        // the row for `entry`.
        bool pending = false;
        ListEntry entry;
    };
    QWidget* _build_row(const ListEntry& entry, Row& row);
    QWidget* _add_card(const QJsonObject& request, bool incoming);
    QWidget* _add_friend_row(const QJsonObject& record, Row& row);
    void _set_rows(std::vector<Row> rows);
    void _build_pending_later();
    std::pair<QWidget*, int> _scroll_anchor(const QSet<QWidget*>& staying) const;
    void _keep_in_view(QWidget* anchor, int offset);
    void _refocus(const QString& key, const QString& name, const QString& text, size_t index);
    // Bubbles for the records [from, to) of `thread`, inserted into
    // "Messages" at layout position `at` (-1: at the end).
    void _add_bubbles(const QJsonArray& thread, qsizetype from, qsizetype to, int at);
    void _build_earlier_later();
    void _focus_later(QWidget* widget);

    Shell& _shell;
    QString _chat_with;
    QHash<QString, QJsonArray> _threads;
    QString _notice_text; // the notice the connection line shows; "" for none
    qint64 _sound_frame = -1; // the frame in which a message last chimed
    // The window's bottom bar, whose top edge the panel stays above.
    QPointer<QWidget> _bottom_bar;

    QWidget* _list = nullptr;
    QLabel* _connection = nullptr;
    QLineEdit* _add_field = nullptr;
    QWidget* _rows = nullptr;
    QScrollArea* _rows_scroll = nullptr;
    std::vector<Row> _row_entries; // what "Rows" holds, top to bottom
    bool _pending_step = false;    // a frame to build stand-ins is coming
    // A friend request was just sent: the list brings its card into view
    // when it first shows it.
    bool _request_sent = false;
    void _show_new_request(const QSet<QString>& known);

    QWidget* _chat = nullptr;
    QLabel* _chat_name = nullptr;
    QLabel* _chat_status = nullptr;
    QWidget* _messages = nullptr;
    QScrollArea* _messages_scroll = nullptr;
    // What "Messages" shows: the thread of `_shown_with` as seen by
    // `_shown_me`, its first `_shown.size()` records. A longer thread with
    // the same beginning only appends bubbles.
    QString _shown_with;
    QString _shown_me;
    QJsonArray _shown;
    bool _follow_end = true; // the thread is scrolled to its end
    // Bubbles exist for the records from `_built_from` on; the earlier ones
    // are added a frame at a time while `_thread_rendering` stays the same.
    qsizetype _built_from = 0;
    int _thread_rendering = 0;
    QLineEdit* _message_field = nullptr;
    QPushButton* _join_room = nullptr;
};

} // namespace window
