// Builds without a platform secret store. macOS (Keychain) and Windows
// (Credential Manager) get their own secret_store_<os>.cpp when those
// editions are built; until then sessions there use the owner-only file.
#include "secret_store.h"

namespace secret_store {

std::unique_ptr<Store> system_store()
{
    return nullptr;
}

} // namespace secret_store
