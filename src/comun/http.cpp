/*
 * Sends outbound HTTP requests through libcurl, one blocking call to Hacer at a time per thread.
 * Each thread reuses its own easy and multi handle, so the connection cache carries over between
 * calls on that thread. Hacer resets the easy handle and sets limits, callbacks, the body and the
 * headers. It then drives the handle through a multi loop that polls every 250 ms and wakes early
 * when the context's stop token fires. alEscribir caps the body and alCabecera collects lowercase
 * header pairs. Failures become the context error, ErrTiempoAgotado, ErrRespuestaGrande or libcurl
 * text with the URL and secrets hidden by tachar.
 */
#include "comun/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stop_token>

namespace tuk::comun::http {

namespace {

// Un easy y un multi por hilo: la caché de conexiones del multi se reutiliza entre
// llamadas del mismo hilo sin candados.
struct Manijas {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  Manijas() {
    static std::once_flag una;
    // Global init runs once per process, before any thread creates its first handles.
    std::call_once(una, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    easy = curl_easy_init();
    multi = curl_multi_init();
  }
  ~Manijas() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

Manijas& manijas() {
  // Each thread builds its pair on first use and frees it when the thread exits.
  thread_local Manijas m;
  return m;
}

struct Recepcion {
  std::string* cuerpo;
  size_t max;
  bool cortar;
  bool excedida = false;
};

size_t alEscribir(char* p, size_t tam, size_t n, void* ud) {
  auto* r = static_cast<Recepcion*>(ud);
  size_t total = tam * n;
  // Example: with max 10, a body of 8 bytes and a chunk of 5, 13 > 10. With cortar set, 2 bytes
  // are appended so the body is exactly 10. Returning 0 makes libcurl abort with
  // CURLE_WRITE_ERROR, which Hacer recognises through excedida.
  if (r->cuerpo->size() + total > r->max) {
    if (r->cortar) r->cuerpo->append(p, r->max - r->cuerpo->size());
    r->excedida = true;
    return 0;  // corta la transferencia
  }
  r->cuerpo->append(p, total);
  return total;
}

size_t alCabecera(char* p, size_t tam, size_t n, void* ud) {
  auto* cab = static_cast<Pares*>(ud);
  // Lines without a colon, such as the blank line that ends the headers, are skipped unless they
  // start a new status line.
  std::string_view l(p, tam * n);
  auto dp = l.find(':');
  if (dp != std::string_view::npos) {
    std::string nombre(l.substr(0, dp));
    std::transform(nombre.begin(), nombre.end(), nombre.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string_view v = l.substr(dp + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) v.remove_suffix(1);
    cab->emplace_back(std::move(nombre), std::string(v));
  } else if (l.starts_with("HTTP/")) {
    cab->clear();  // nueva respuesta (p. ej. tras un 100 Continue)
  }
  return tam * n;
}

std::string tachar(std::string s, const Peticion& p) {
  auto quitar = [&](const std::string& x) {
    if (x.empty()) return;
    // The URL is replaced first, then each secret, every occurrence of each.
    for (size_t i; (i = s.find(x)) != std::string::npos;) s.replace(i, x.size(), "[oculto]");
  };
  quitar(p.url);
  for (const auto& x : p.secretos) quitar(x);
  return s;
}

// For example, 0.4 ms truncates to 0, which libcurl reads as no timeout, so it is raised to 1 ms.
long ms(absl::Duration d) { return static_cast<long>(std::max<int64_t>(1, absl::ToInt64Milliseconds(d))); }

}  // namespace

std::string Respuesta::Cabecera(const std::string& nombre) const {
  for (const auto& [k, v] : cabeceras)
    if (k == nombre) return v;
  return {};
}

std::string EscaparURL(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // Example: a space (0x20) becomes "%20", with uppercase hex digits; spaces are never written
      // as '+'.
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string CodificarFormulario(const Pares& campos) {
  std::string out;
  for (const auto& [k, v] : campos) {
    if (!out.empty()) out.push_back('&');
    out += EscaparURL(k);
    out.push_back('=');
    out += EscaparURL(v);
  }
  return out;
}

Res<Respuesta> Hacer(const Ctx& ctx, const Peticion& p) {
  if (auto e = ctx.Err()) return Falla(*e);
  Manijas& m = manijas();
  if (!m.easy || !m.multi) return Falla(Error("no pude iniciar libcurl"));
  CURL* h = m.easy;
  // Clears the options from the previous request on this thread so none of them carry into this
  // one.
  curl_easy_reset(h);

  Respuesta resp;
  Recepcion rec{&resp.cuerpo, p.max_respuesta, p.cortar};
  char errbuf[CURL_ERROR_SIZE] = {0};

  absl::Duration total = p.total;
  // Example: with total at 60 s and the context deadline 3 s away, the call gets 3 s. A deadline
  // already past makes the result zero or negative.
  if (auto lim = ctx.Limite()) total = std::min(total, *lim - absl::Now());
  if (total <= absl::ZeroDuration()) return Falla(ErrPlazoVencido);

  curl_easy_setopt(h, CURLOPT_URL, p.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for timeouts, which is required when several threads use it.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, ms(p.conexion));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ms(total));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, alEscribir);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &rec);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, alCabecera);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &resp.cabeceras);
  // Solo gzip: las respuestas de los pares son JSON chicos y gzip basta; pedir brotli hace
  // que un par que lo comprime a su nivel más alto gaste milisegundos de CPU en cada una.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  // Redirects are not followed; a 3xx comes back as the status.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_mime* mime = nullptr;
  if (p.metodo == "POST" && !p.partes.empty()) {
    mime = curl_mime_init(h);
    for (const auto& parte : p.partes) {
      curl_mimepart* mp = curl_mime_addpart(mime);
      curl_mime_name(mp, parte.nombre.c_str());
      curl_mime_data(mp, parte.datos.data(), parte.datos.size());
      if (!parte.archivo.empty()) curl_mime_filename(mp, parte.archivo.c_str());
      if (!parte.tipo.empty()) curl_mime_type(mp, parte.tipo.c_str());
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime);
  } else if (p.metodo == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, p.cuerpo.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(p.cuerpo.size()));
  } else if (p.metodo != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, p.metodo.c_str());
  }
  struct curl_slist* lista = nullptr;
  for (const auto& [k, v] : p.cabeceras) lista = curl_slist_append(lista, (k + ": " + v).c_str());
  // Sin "Expect: 100-continue": con cuerpos medianos agrega un segundo de espera inútil.
  lista = curl_slist_append(lista, "Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, lista);

  curl_multi_add_handle(m.multi, h);
  CURLcode rc = CURLE_OK;
  bool cancelada = false;
  {
    // Without this wakeup, a cancellation could wait out the rest of the 250 ms poll. The callback
    // is deregistered when the block ends, before the handle is removed.
    std::stop_callback despertar(ctx.Token(), [&m] { curl_multi_wakeup(m.multi); });
    for (;;) {
      int corriendo = 0;
      CURLMcode mc = curl_multi_perform(m.multi, &corriendo);
      if (mc != CURLM_OK) {
        rc = CURLE_FAILED_INIT;
        break;
      }
      if (corriendo == 0) {
        int quedan = 0;
        CURLMsg* msg;
        while ((msg = curl_multi_info_read(m.multi, &quedan))) {
          // If no DONE message arrives, rc stays CURLE_OK.
          if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
        }
        break;
      }
      if (ctx.Hecho()) {
        cancelada = true;
        break;
      }
      curl_multi_poll(m.multi, nullptr, 0, 250, nullptr);
    }
  }
  // The handle must leave the multi before the next call on this thread resets and re-adds it.
  curl_multi_remove_handle(m.multi, h);
  curl_slist_free_all(lista);
  // El easy se reutiliza: que no quede apuntando a partes ya liberadas.
  if (mime) curl_easy_setopt(h, CURLOPT_MIMEPOST, nullptr);
  curl_mime_free(mime);

  if (cancelada) return Falla(*ctx.Err());
  // A write error caused by the size cap: with cortar, the truncated body counts as success.
  if (rc == CURLE_WRITE_ERROR && rec.excedida) {
    if (!p.cortar) return Falla(ErrRespuestaGrande);
    rc = CURLE_OK;
  }
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    // A timeout caused by the context's own deadline is reported as the context's error.
    if (auto e = ctx.Err()) return Falla(*e);
    return Falla(ErrTiempoAgotado);
  }
  if (rc != CURLE_OK) {
    // errbuf holds libcurl's more specific message when it wrote one.
    std::string texto = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return Falla(Error(tachar(std::move(texto), p)));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &resp.estado);
  return resp;
}

}  // namespace tuk::comun::http
