// Base32 de RFC 4648 (A-Z, 2-7) sin "=" al final: códigos legibles para una persona.
#pragma once

#include <string>
#include <string_view>

namespace tuk::comun {

std::string base32(std::string_view bytes);

}  // namespace tuk::comun
