/*
 * Implements the fake speech-to-text server: the constructor registers one POST handler that reads
 * the multipart form, checks its fields, records every request under `mu_` and then picks the
 * reply. A malformed request gets 400; otherwise scripted replies are used in order, then the
 * default text, then 500. The test scripts replies with Encolar and PorDefecto and inspects
 * requests with Pedidos, Aceptados and EsperarPedidos.
 */
#include "fakes/voz_falso.h"

#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

namespace tuk::fakes {

RespuestaVoz RespuestaVoz::Texto(const std::string& texto) {
  return RespuestaVoz{200, nlohmann::json{{"text", texto}}.dump(), {}};
}

RespuestaVoz RespuestaVoz::Error(int estado, const std::string& mensaje) {
  return RespuestaVoz{estado, nlohmann::json{{"error", {{"message", mensaje}, {"type", "server_error"}}}}.dump(), {}};
}

double DuracionOpus(const std::string& ogg) {
  if (!ogg.starts_with("OggS") || ogg.find("OpusHead") == std::string::npos) return 0;
  // Reads `n` bytes from `p` as a little-endian integer; bytes 0x38 0x01 give 312.
  auto le = [&](size_t p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(ogg[p + static_cast<size_t>(i)]);
    return v;
  };
  size_t cabeza = ogg.find("OpusHead");
  // The pre-skip is the 16-bit field at offsets 10–11 after "OpusHead", so 12 bytes must fit.
  if (cabeza + 12 > ogg.size()) return 0;
  uint64_t preskip = le(cabeza + 10, 2);
  // Cada página: "OggS", versión, tipo, posición (8 bytes), serie, número, CRC, segmentos.
  uint64_t ultima = 0;
  // Walks the Ogg pages: a 27-byte header, then `segs` lacing bytes whose sum is the body length.
  // Stops at a truncated page or at bytes that are not "OggS".
  for (size_t p = 0; p + 27 <= ogg.size() && ogg.compare(p, 4, "OggS") == 0;) {
    uint64_t pos = le(p + 6, 8);
    // A granule position of all ones marks a page where no packet ends, so it is skipped.
    if (pos != ~uint64_t{0}) ultima = pos;
    size_t segs = static_cast<unsigned char>(ogg[p + 26]);
    if (p + 27 + segs > ogg.size()) break;
    size_t largo = 0;
    for (size_t i = 0; i < segs; ++i) largo += static_cast<unsigned char>(ogg[p + 27 + i]);
    p += 27 + segs + largo;
  }
  if (ultima <= preskip) return 0;
  // With a last granule of 48312 and a pre-skip of 312, this gives 48000 / 48000 = 1.0 s.
  return static_cast<double>(ultima - preskip) / 48000.0;
}

VozFalso::VozFalso(std::string clave, std::string modelo) : clave_(std::move(clave)), modelo_(std::move(modelo)) {
  srv_.S().set_payload_max_length(30u << 20);
  srv_.S().Post("/v1/audio/transcriptions", [this](const httplib::Request& req, httplib::Response& res) {
    PedidoVoz p;
    p.autorizacion = req.get_header_value("Authorization");
    if (!req.is_multipart_form_data()) {
      p.problema = "el pedido no es multipart/form-data";
    } else {
      // Text fields arrive as multipart parts, so they are read with the file accessors.
      auto campo = [&](const char* n) { return req.has_file(n) ? req.get_file_value(n).content : std::string(); };
      p.modelo = campo("model");
      p.idioma = campo("language");
      if (req.has_file("file")) {
        const auto& f = req.get_file_value("file");
        p.archivo = f.filename;
        p.tipo = f.content_type;
        p.audio = f.content;
      }
      p.segundos = DuracionOpus(p.audio);
      // Only the first failing check is reported.
      if (p.autorizacion != "Bearer " + clave_) {
        p.problema = "Authorization no trae la clave";
      } else if (!req.has_file("file") || p.archivo.empty()) {
        p.problema = "falta el archivo en `file`";
      } else if (p.modelo != modelo_) {
        p.problema = "model no es " + modelo_;
      } else if (p.idioma != "es") {
        p.problema = "language no es es";
      } else if (p.segundos <= 0) {
        p.problema = "file no es OGG/Opus";
      }
    }
    RespuestaVoz r;
    {
      // Rejected requests are recorded too and do not use up the script.
      std::lock_guard l(mu_);
      pedidos_.push_back(p);
      if (!p.problema.empty()) {
        r = RespuestaVoz::Error(400, p.problema);
      } else if (!guion_.empty()) {
        r = std::move(guion_.front());
        guion_.pop_front();
      } else if (hayDefecto_) {
        r = RespuestaVoz::Texto(porDefecto_);
      } else {
        r = RespuestaVoz::Error(500, "guion agotado");
      }
    }
    cv_.notify_all();
    // The delay runs after the lock is released, so other requests and queries are not blocked.
    if (r.demora.count() > 0) std::this_thread::sleep_for(r.demora);
    res.status = r.estado;
    res.set_content(r.cuerpo, "application/json");
  });
}

VozFalso::~VozFalso() { srv_.Parar(); }

void VozFalso::Encolar(RespuestaVoz r) {
  std::lock_guard l(mu_);
  guion_.push_back(std::move(r));
}

void VozFalso::PorDefecto(std::string texto) {
  std::lock_guard l(mu_);
  porDefecto_ = std::move(texto);
  hayDefecto_ = true;
}

std::vector<PedidoVoz> VozFalso::Pedidos() const {
  std::lock_guard l(mu_);
  return pedidos_;
}

size_t VozFalso::Aceptados() const {
  std::lock_guard l(mu_);
  size_t n = 0;
  for (const auto& p : pedidos_) n += p.problema.empty();
  return n;
}

bool VozFalso::EsperarPedidos(size_t n, std::chrono::milliseconds max) const {
  std::unique_lock l(mu_);
  // Returns false if fewer than `n` requests have arrived when `max` expires.
  return cv_.wait_for(l, max, [&] { return pedidos_.size() >= n; });
}

}  // namespace tuk::fakes
