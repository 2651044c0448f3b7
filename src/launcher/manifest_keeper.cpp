#include "manifest_keeper.h"

#include "api.h"
#include "build_check.h"

#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(lc_manifest, "velmora.manifest", QtWarningMsg)

constexpr double FETCH_TIMEOUT_SECONDS = 60.0;

} // namespace

ManifestKeeper::ManifestKeeper(api::Api& api, QObject* parent) : QObject(parent), _api(api) {}

void ManifestKeeper::expect(const QString& link, const manifest::Build& build)
{
    const int generation = ++_generation;
    _build = build;
    _bytes.clear();
    _folder.clear();
    if (link.isEmpty())
        return;
    _api.bytes(link, runtime::build_manifest::MAX_SIZE, FETCH_TIMEOUT_SECONDS, this,
               [this, generation](const std::optional<QByteArray>& body) {
                   if (generation != _generation)
                       return;
                   const manifest::Reading reading = body ? manifest::read(*body, manifest::public_key(), _build)
                                                          : manifest::Reading{};
                   if (reading.problem != manifest::Problem::none) {
                       qCWarning(lc_manifest).noquote()
                           << "The build" << _build.channel << _build.version << "is installed without its manifest:"
                           << (body ? manifest::sentence(reading.problem) : QStringLiteral("it could not be fetched."));
                       return;
                   }
                   _bytes = *body;
                   _keep_when_ready();
               });
}

void ManifestKeeper::installed(const QString& channel, const QString& version, const QString& folder)
{
    if (channel != _build.channel || version != _build.version)
        return;
    _folder = folder;
    _keep_when_ready();
}

void ManifestKeeper::_keep_when_ready()
{
    if (_bytes.isEmpty() || _folder.isEmpty())
        return;
    if (!build_check::keep(_folder, _bytes))
        qCWarning(lc_manifest).noquote() << "The manifest of" << _build.channel << _build.version
                                         << "could not be written into" << _folder;
    _bytes.clear();
    _folder.clear();
}
