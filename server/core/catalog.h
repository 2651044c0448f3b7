#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QString>

#include "runtime/build_manifest.h"

#include <optional>

namespace server {

// One downloadable file of the catalogue, with its size and SHA-256 taken
// from the file itself.
struct Build {
    QString channel;
    QString platform;
    QString version;
    QString kind;
    QString exec;
    QString main_scene;
    QString file;      // name inside the catalogue's files/ folder
    QString file_name; // name the launcher saves it under
    QString mirror;    // optional absolute URL the file route redirects to
    QString path;
    qint64 size = 0;
    QString sha256;
    // The signed listing of a "zip" or "pck" build, when the catalogue has a
    // manifest key and the archive can be listed exactly; else empty.
    QByteArray manifest;
};

// The catalogue folder the operator edits: `catalog.json` names the channels,
// their builds per platform, the launcher packs, regions, slides and news;
// the files live in `files/`. Edits are picked up without a restart.
class Catalog {
public:
    // `launcher_record` names the member of catalog.json that offers the
    // launcher packs; the demo keeps a second one for its self-update.
    explicit Catalog(QString folder, QString launcher_record = QStringLiteral("launcher"));

    // The Ed25519 private key (PEM) build manifests are signed with; without
    // one no build has a manifest. Takes effect at the next load.
    void set_manifest_key(const QByteArray& private_key_pem) { _manifest_key = private_key_pem; }

    // Loads catalog.json and hashes changed files. Returns "" or a sentence;
    // on failure the previous catalogue stays in use.
    QString load();
    // Loads again when catalog.json or a build file changed on disk.
    void reload_if_changed();

    // The launcher info document as compact JSON, made once per load.
    QByteArray info_json() const { return _info_json; }
    // Its entity tag (quoted): the same document has the same tag on every
    // server, so a client or proxy holding it can ask whether it changed.
    QByteArray info_etag() const { return _info_etag; }
    QString invite() const { return _invite; }
    std::optional<Build> build(const QString& channel, const QString& platform) const;
    // Any build (game or launcher) by its file name, for the file route.
    std::optional<Build> build_by_file(const QString& file) const;

    static bool valid_file_name(const QString& name);
    static bool valid_key(const QString& key);

private:
    struct Hashed {
        qint64 size = -1;
        QDateTime modified;
        QString sha256;
        // The archive's listing, made once per change of the file.
        std::optional<runtime::build_manifest::Manifest> listing;
        bool listed = false;
    };

    QString _read_builds(const QString& channel, const QJsonObject& record, const QString& version,
                         QHash<QString, Build>& builds);
    bool _hash_file(Build& build);
    void _sign_manifest(Build& build);
    void _build_info(const QJsonObject& root);
    QDateTime _stamp() const;

    QString _folder;
    QString _launcher_record;
    QDateTime _loaded_stamp;
    QHash<QString, Build> _builds; // "<channel>/<platform>"
    QHash<QString, Hashed> _hash_cache;
    QByteArray _info_json;
    QByteArray _info_etag;
    QString _invite;
    QByteArray _manifest_key;
};

} // namespace server
