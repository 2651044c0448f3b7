#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// What the launcher hands a game it starts: its own options after a "--"
// (`--from-launcher`, `--channel=<key>`, `--no-discord`, `--join=<code>`)
// and the player's session and name in the environment.
struct LaunchOptions {
    bool from_launcher = false;
    QString channel;   // "stable", "early", or whatever key was given
    QString join_code; // "" without one
    bool rich_presence = true;
    QString player;  // "" when the launcher named nobody
    QString session; // never shown

    // `arguments` as QCoreApplication::arguments() gives them (the program
    // first); only those after the first "--" are read.
    static LaunchOptions read(const QStringList& arguments, const QProcessEnvironment& environment);

    // "Stable", "Early Access", or the key itself for a channel this game
    // does not know.
    QString channel_name() const;
};
