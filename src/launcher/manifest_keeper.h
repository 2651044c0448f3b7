#pragma once

#include "manifest.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace api {
class Api;
}

// Fetches the signed manifest a download ticket links to while the build
// downloads, and keeps it with the build once the build is installed. A
// manifest that does not hold is not kept: the build is installed and runs
// as one without a manifest, as it would from a server that offers none.
class ManifestKeeper : public QObject {
    Q_OBJECT
public:
    explicit ManifestKeeper(api::Api& api, QObject* parent = nullptr);

    // Starts fetching the manifest at `link` for `build`, replacing any
    // earlier one; an empty link only forgets the earlier one.
    void expect(const QString& link, const manifest::Build& build);
    // The build of `channel` and `version` now lies in `folder`: the
    // manifest is kept there, at once or when it arrives.
    void installed(const QString& channel, const QString& version, const QString& folder);

private:
    void _keep_when_ready();

    api::Api& _api;
    manifest::Build _build;
    QByteArray _bytes; // the manifest as fetched, once it held
    QString _folder;   // where the build was installed, once it was
    int _generation = 0;
};
