// folder_delivery.h: delivery for development and tests: each message becomes a file in a folder,
// where a person (or a test) reads the code instead of an inbox.
#pragma once

#include <filesystem>

#include "server/mail/code_mail.h"

namespace halyx {

// Creates `folder` owner-only when it is missing; an existing folder keeps its rights. Each message is written whole, owner-only, as
// "<milliseconds>-<random>.eml"; no partly written file ever carries that name.
Delivery folderDelivery(const std::filesystem::path& folder);

}  // namespace halyx
