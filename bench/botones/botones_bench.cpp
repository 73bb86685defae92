// Los botones de punta a punta con el ejecutable real (`tuk -bot`) contra el Telegram falso
// y un modelo falso instantáneo que no debe recibir ninguna llamada: pulsar nunca llama al
// modelo, y si lo llama el benchmark falla.
//
// Escenarios (todos si no se nombra ninguno), cada uno contra su línea base medida en la
// misma corrida y con el mismo proceso: /ayuda, un comando que se contesta sin el modelo
// (mensaje entra, respuesta sale).
//   pulsacion  un hogar de dos miembros con N recordatorios (TUK_BENCH_PULSACIONES, 300);
//              «✓ Listo» uno tras otro: desde la pulsación hasta el acuse y hasta la última
//              de las dos ediciones (la copia de cada miembro). Mediana y p99.
//   cien       100 hogares de un miembro, cada uno con su recordatorio; los 100 pulsan a la
//              vez: pulsaciones por segundo y tiempo hasta la última edición, contra 100
//              /ayuda a la vez.
//   lista      /lista de 40 cosas (mensaje con 41 botones) y «↻» sobre él, uno tras otro
//              (TUK_BENCH_LISTAS, 50 veces): dibujar (comando → mensaje) y redibujar
//              (pulsación → edición).
//
// Uso: bench_botones [pulsacion] [cien] [lista]
//      TUK_BENCH_B: el ejecutable medido (el de esta compilación si falta).
//      TUK_BENCH_RITMO: el TUK_RITMO_TELEGRAM de tuk ("100000,0s,100000" si falta: el
//      falso no pone límites y aquí se mide el bot, no el tope de Telegram). "real" deja
//      el ritmo de Telegram.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <absl/time/clock.h>
#include <absl/time/time.h>
#include <nlohmann/json.hpp>

#include "apoyo/base.h"
#include "apoyo/entorno.h"
#include "fakes/messages_falso.h"
#include "fakes/telegram_falso.h"
#include "util/proceso.h"
#include "util/temporal.h"

namespace {

using tuk::bench::BaseSembrada;
using json = nlohmann::json;
using namespace std::chrono_literals;
using namespace tuk;
using Reloj = std::chrono::steady_clock;

constexpr int64_t kPrimerChat = 800001;

using tuk::bench::entorno;

std::string utc(absl::Time t) { return absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", t, absl::UTCTimeZone()); }

double ms(Reloj::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentil(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t k = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())));
  return v[std::clamp<size_t>(k, 1, v.size()) - 1];
}

// Los resúmenes de la casa quedan dados por hechos para siempre: aquí no salen.
std::string hogar(const std::string& id) {
  return "INSERT INTO hogar (id, nombre, zona, digest_en, digest_semanal_en, creado_en) VALUES ('" + id +
         "', 'Casa', 'America/Santo_Domingo', '9999-12-31', '9999-12-31', '2026-01-01T00:00:00Z');";
}
std::string persona(const std::string& id, const std::string& hogarID, const std::string& nombre, int64_t chat) {
  return "INSERT INTO persona (id, hogar_id, nombre, rol, telegram_id) VALUES ('" + id + "', '" + hogarID + "', '" +
         nombre + "', 'adulto', '" + std::to_string(chat) + "');";
}
// Un evento dentro de la ventana del recordador, apuntado hace tiempo (se le recuerda a todos).
std::string evento(const std::string& id, const std::string& hogarID, const std::string& autor, absl::Time inicio) {
  return "INSERT INTO item (id, hogar_id, titulo, tipo, inicio, creado_por, origen, creado_en) VALUES ('" + id +
         "', '" + hogarID + "', 'Cita " + id + "', 'evento', '" + utc(inicio) + "', '" + autor +
         "', 'bench', '2026-01-01T00:00:00Z');";
}
std::string compra(const std::string& id, const std::string& hogarID, const std::string& autor, int n) {
  return "INSERT INTO item (id, hogar_id, titulo, tipo, lista, creado_por, origen, creado_en) VALUES ('" + id +
         "', '" + hogarID + "', 'Cosa " + std::to_string(n) + "', 'tarea', 'compras', '" + autor +
         "', 'bench', '2026-01-01T00:00:00Z');";
}

std::string datosDe(const std::string& teclado, const std::string& texto) {
  json t = json::parse(teclado, nullptr, false);
  if (!t.is_object()) return "";
  for (const auto& fila : t["inline_keyboard"])
    for (const auto& b : fila)
      if (b.value("text", "") == texto) return b.value("callback_data", "");
  return "";
}

// Un tuk nuevo sobre su base, con los falsos; el modelo cuenta sus llamadas.
class Banco {
 public:
  Banco(const std::string& bin, const std::string& sql, int hilos)
      : tg_(fakes::TelegramFalso::kTokenPorDefecto, hilos), msj_("clave-bench", 8) {
    if (!BaseSembrada(bin, dir_, sql)) return;
    msj_.ContestarCon([](const fakes::Recibida&) { return fakes::ConTexto("no debería llamarme"); });
    std::map<std::string, std::string> env = {{"TUK_TELEGRAM_TOKEN", tg_.Token()},
                                              {"TUK_CODIGO_ALTA", "codigo-bench"},
                                              {"TUK_TELEGRAM_URL", tg_.Base()},
                                              {"ANTHROPIC_API_KEY", "clave-bench"},
                                              {"ANTHROPIC_BASE_URL", msj_.Base()},
                                              {"TUK_PERIODO_RECORDADOR", "200ms"},
                                              {"TUK_LATIDO", "http://127.0.0.1:1/latido"}};
    if (const std::string ritmo = entorno("TUK_BENCH_RITMO", "100000,0s,100000"); ritmo != "real") {
      env["TUK_RITMO_TELEGRAM"] = ritmo;
    }
    tuk_ = std::make_unique<prueba::Proceso>(std::vector<std::string>{bin, "-bot", "-db", dir_.Archivo("tuk.db")}, env,
                                             dir_.Ruta().string(), dir_.Archivo("tuk.log"));
    if (!tuk_->EsperarTexto("bot escuchando (Ctrl-C para parar)", 60s)) {
      std::fprintf(stderr, "tuk no arrancó:\n%s\n", tuk_->Salida().c_str());
      tuk_.reset();
    }
  }
  ~Banco() {
    if (!tuk_) return;
    tuk_->Senal(SIGTERM);
    if (tuk_->Esperar(60s) != 0) std::fprintf(stderr, "tuk no paró limpio:\n%s\n", tuk_->Salida().c_str());
  }
  bool Vivo() const { return tuk_ != nullptr; }
  fakes::TelegramFalso& Tg() { return tg_; }
  size_t AlModelo() const { return msj_.Recibidas().size(); }
  std::string Salida() const { return tuk_ ? tuk_->Salida() : ""; }

  // Los mensajes con botones de recordatorio, al menos n.
  std::vector<fakes::EnviadoTelegram> Recordatorios(size_t n) {
    auto fin = Reloj::now() + 120s;
    for (;;) {
      std::vector<fakes::EnviadoTelegram> v;
      for (auto& e : tg_.Enviados())
        if (!datosDe(e.teclado, "✓ Listo").empty()) v.push_back(std::move(e));
      if (v.size() >= n || Reloj::now() > fin) return v;
      std::this_thread::sleep_for(50ms);
    }
  }

  // /ayuda desde `chat`, uno tras otro `veces` veces: de mensaje a respuesta, en ms.
  std::vector<double> AyudaEnSerie(int64_t chat, int veces) {
    std::vector<double> t;
    for (int i = 0; i < veces; ++i) {
      size_t antes = tg_.Llamadas("sendMessage").size(), enviados = tg_.Enviados().size();
      auto t0 = Reloj::now();
      tg_.EncolarTexto(chat, chat, "Ana", "/ayuda");
      if (!tg_.EsperarLlamadas("sendMessage", antes + 1, 30s)) return {};
      t.push_back(ms(tg_.Llamadas("sendMessage")[antes].cuando - t0));
      // Aceptado también, para que lo que sigue no lo cuente como suyo.
      if (!tg_.EsperarEnviados(enviados + 1, 30s)) return {};
    }
    return t;
  }

 private:
  prueba::CarpetaTemporal dir_;
  fakes::TelegramFalso tg_;
  fakes::MensajesFalso msj_;
  std::unique_ptr<prueba::Proceso> tuk_;
};

int64_t entero(const std::map<std::string, std::string>& p, const char* k) {
  auto it = p.find(k);
  return it == p.end() ? 0 : std::atoll(it->second.c_str());
}

bool revisarModelo(const Banco& b, const char* escenario) {
  size_t n = b.AlModelo();
  std::printf("%s: llamadas al modelo: %zu\n", escenario, n);
  if (n != 0) std::printf("%s: FALLA: pulsar o un comando llamó al modelo\n", escenario);
  return n == 0;
}

// «✓ Listo» en serie: acuse y las dos ediciones de cada pulsación.
bool pulsacion(const std::string& bin) {
  const int n = std::max(10, std::atoi(entorno("TUK_BENCH_PULSACIONES", "300").c_str()));
  std::string sql =
      hogar("h") + persona("ana", "h", "Ana", kPrimerChat) + persona("beto", "h", "Beto", kPrimerChat + 1);
  absl::Time inicio = absl::Now() + absl::Minutes(10);
  for (int i = 0; i < n; ++i) sql += evento("i" + std::to_string(i), "h", "ana", inicio);
  Banco b(bin, sql, 32);
  if (!b.Vivo()) return false;
  auto rec = b.Recordatorios(2 * static_cast<size_t>(n));
  if (rec.size() < 2 * static_cast<size_t>(n)) {
    std::printf("pulsacion: llegaron %zu de %d recordatorios\n", rec.size(), 2 * n);
    return false;
  }
  // Ana pulsa su copia de cada ítem; la de Beto se edita también.
  std::map<std::string, fakes::EnviadoTelegram> deAna;
  for (const auto& e : rec)
    if (e.chat == kPrimerChat) deAna[datosDe(e.teclado, "✓ Listo")] = e;

  // La línea base con el mismo proceso ya en reposo.
  auto base = b.AyudaEnSerie(kPrimerChat, n);
  if (base.empty()) return false;

  auto& tg = b.Tg();
  std::vector<double> acuse, edicion;
  int k = 0;
  for (const auto& [datos, e] : deAna) {
    size_t acuses = tg.Llamadas("answerCallbackQuery").size();
    size_t ediciones = tg.Llamadas("editMessageText").size();
    auto t0 = Reloj::now();
    int64_t u = tg.EncolarPulsacion(kPrimerChat, kPrimerChat, "Ana", datos, e.mensaje);
    if (!tg.EsperarLlamadas("editMessageText", ediciones + 2, 30s)) {
      std::printf("pulsacion: la pulsación %d no editó las dos copias\n", k);
      return false;
    }
    auto ls = tg.Llamadas("answerCallbackQuery");
    std::optional<Reloj::time_point> ta;
    for (size_t i = acuses; i < ls.size(); ++i)
      if (ls[i].params["callback_query_id"] == "cb" + std::to_string(u)) ta = ls[i].cuando;
    auto es = tg.Llamadas("editMessageText");
    if (!ta) {
      std::printf("pulsacion: la pulsación %d no tuvo acuse\n", k);
      return false;
    }
    acuse.push_back(ms(*ta - t0));
    edicion.push_back(ms(std::max(es[ediciones].cuando, es[ediciones + 1].cuando) - t0));
    ++k;
  }
  // Todo quedó hecho: cada copia sin botones (el falso anota la llamada al llegar y el
  // mensaje al aceptarla: un momento para la última).
  std::this_thread::sleep_for(200ms);
  size_t conBotones = 0;
  for (const auto& e : rec) {
    auto m = tg.MensajeActual(e.chat, e.mensaje);
    if (m && !m->teclado.empty()) {
      ++conBotones;
      std::printf("pulsacion: sigue con botones el mensaje %lld de %lld: %s\n", static_cast<long long>(e.mensaje),
                  static_cast<long long>(e.chat), e.texto.c_str());
    }
  }
  // Un recordatorio por ítem y miembro: uno repetido también es una falla.
  std::map<std::pair<int64_t, std::string>, int> copias;
  for (const auto& e : rec) ++copias[{e.chat, datosDe(e.teclado, "✓ Listo")}];
  size_t repetidos = 0;
  for (const auto& [clave, veces] : copias) {
    if (veces == 1) continue;
    ++repetidos;
    std::printf("pulsacion: %d recordatorios de %s a %lld\n", veces, clave.second.c_str(),
                static_cast<long long>(clave.first));
  }
  double bm = percentil(base, 0.5), b99 = percentil(base, 0.99);
  std::printf("pulsacion: %d pulsaciones «✓ Listo» en serie, 2 copias cada una; %zu copias quedaron con botones\n", n,
              conBotones);
  std::printf("pulsacion: /ayuda (base) mediana %.2f ms, p99 %.2f ms\n", bm, b99);
  std::printf("pulsacion: hasta el acuse mediana %.2f ms (razón %.2f), p99 %.2f ms (razón %.2f)\n",
              percentil(acuse, 0.5), percentil(acuse, 0.5) / bm, percentil(acuse, 0.99), percentil(acuse, 0.99) / b99);
  std::printf("pulsacion: hasta la última edición mediana %.2f ms (razón %.2f), p99 %.2f ms (razón %.2f)\n",
              percentil(edicion, 0.5), percentil(edicion, 0.5) / bm, percentil(edicion, 0.99),
              percentil(edicion, 0.99) / b99);
  std::fflush(stdout);
  return revisarModelo(b, "pulsacion") && conBotones == 0 && repetidos == 0;
}

// 100 chats pulsan a la vez.
bool cien(const std::string& bin) {
  constexpr int kChats = 100;
  std::string sql;
  absl::Time inicio = absl::Now() + absl::Minutes(10);
  for (int i = 0; i < kChats; ++i) {
    std::string n = std::to_string(i);
    sql += hogar("h" + n) + persona("p" + n, "h" + n, "Miembro " + n, kPrimerChat + i) +
           evento("i" + n, "h" + n, "p" + n, inicio);
  }
  Banco b(bin, sql, 2 * kChats + 16);
  if (!b.Vivo()) return false;
  auto rec = b.Recordatorios(kChats);
  if (rec.size() < kChats) {
    std::printf("cien: llegaron %zu de %d recordatorios\n", rec.size(), kChats);
    return false;
  }
  auto& tg = b.Tg();
  // Base: los 100 mandan /ayuda a la vez; hasta la última respuesta.
  size_t enviados = tg.Llamadas("sendMessage").size();
  auto t0 = Reloj::now();
  for (int i = 0; i < kChats; ++i) tg.EncolarTexto(kPrimerChat + i, kPrimerChat + i, "M", "/ayuda");
  if (!tg.EsperarLlamadas("sendMessage", enviados + kChats, 120s)) return false;
  double base = ms(tg.Llamadas("sendMessage").back().cuando - t0);

  t0 = Reloj::now();
  for (const auto& e : rec)
    tg.EncolarPulsacion(e.chat, e.chat, "M", datosDe(e.teclado, "✓ Listo"), e.mensaje);
  if (!tg.EsperarLlamadas("editMessageText", kChats, 120s)) {
    std::printf("cien: faltaron ediciones\n");
    return false;
  }
  auto es = tg.Llamadas("editMessageText");
  auto as = tg.Llamadas("answerCallbackQuery");
  double ultima = ms(es.back().cuando - t0);
  double ultimoAcuse = as.empty() ? 0 : ms(as.back().cuando - t0);
  std::printf("cien: %d chats, /ayuda a la vez (base): la última respuesta a los %.1f ms = %.0f comandos/s\n", kChats,
              base, kChats * 1000.0 / base);
  std::printf(
      "cien: «✓ Listo» a la vez: último acuse a los %.1f ms, última edición a los %.1f ms = %.0f pulsaciones/s (razón "
      "del tiempo contra la base %.2f)\n",
      ultimoAcuse, ultima, kChats * 1000.0 / ultima, ultima / base);
  std::fflush(stdout);
  return revisarModelo(b, "cien") && as.size() == static_cast<size_t>(kChats);
}

// /lista de 40 cosas: dibujar y redibujar.
bool lista(const std::string& bin) {
  constexpr int kCosas = 40;
  const int veces = std::max(5, std::atoi(entorno("TUK_BENCH_LISTAS", "50").c_str()));
  std::string sql = hogar("h") + persona("ana", "h", "Ana", kPrimerChat);
  for (int i = 0; i < kCosas; ++i) sql += compra("c" + std::to_string(i), "h", "ana", i);
  Banco b(bin, sql, 32);
  if (!b.Vivo()) return false;
  auto& tg = b.Tg();
  auto base = b.AyudaEnSerie(kPrimerChat, veces);
  if (base.empty()) return false;

  std::vector<double> dibujar, redibujar;
  for (int i = 0; i < veces; ++i) {
    size_t antes = tg.Llamadas("sendMessage").size(), enviados = tg.Enviados().size();
    auto t0 = Reloj::now();
    tg.EncolarTexto(kPrimerChat, kPrimerChat, "Ana", "/lista");
    if (!tg.EsperarLlamadas("sendMessage", antes + 1, 30s)) return false;
    dibujar.push_back(ms(tg.Llamadas("sendMessage")[antes].cuando - t0));
    // La llamada se anota al llegar y el mensaje al aceptarlo: se espera también a este.
    if (!tg.EsperarEnviados(enviados + 1, 30s)) return false;
    auto env = tg.Enviados()[enviados];
    json t = json::parse(env.teclado, nullptr, false);
    if (!t.is_object() || t["inline_keyboard"].size() != kCosas + 1) {
      std::printf("lista: el mensaje no trae %d botones: %s\n", kCosas + 1, env.teclado.c_str());
      return false;
    }
    // «↻» sin cambios: la edición sale igual (Telegram contesta «not modified»).
    size_t ediciones = tg.Llamadas("editMessageText").size();
    t0 = Reloj::now();
    tg.EncolarPulsacion(kPrimerChat, kPrimerChat, "Ana", datosDe(env.teclado, "↻"), env.mensaje);
    if (!tg.EsperarLlamadas("editMessageText", ediciones + 1, 30s)) {
      std::printf("lista: «↻» no editó\n");
      return false;
    }
    auto e = tg.Llamadas("editMessageText")[ediciones];
    if (entero(e.params, "message_id") != env.mensaje) return false;
    redibujar.push_back(ms(e.cuando - t0));
  }
  double bm = percentil(base, 0.5);
  std::printf("lista: %d cosas, %d veces; /ayuda (base) mediana %.2f ms\n", kCosas, veces, bm);
  std::printf("lista: dibujar (/lista → mensaje) mediana %.2f ms (razón %.2f), p99 %.2f ms\n", percentil(dibujar, 0.5),
              percentil(dibujar, 0.5) / bm, percentil(dibujar, 0.99));
  std::printf("lista: redibujar («↻» → edición) mediana %.2f ms (razón %.2f), p99 %.2f ms\n",
              percentil(redibujar, 0.5), percentil(redibujar, 0.5) / bm, percentil(redibujar, 0.99));
  std::fflush(stdout);
  return revisarModelo(b, "lista");
}

}  // namespace

int main(int argc, char** argv) {
  std::set<std::string> pedidos(argv + 1, argv + argc);
  auto quiere = [&](const char* e) { return pedidos.empty() || pedidos.contains(e); };
  const std::string bin = entorno("TUK_BENCH_B", TUK_BIN_RUTA);
  ::signal(SIGPIPE, SIG_IGN);
  bool ok = true;
  if (quiere("pulsacion")) ok = pulsacion(bin) && ok;
  if (quiere("cien")) ok = cien(bin) && ok;
  if (quiere("lista")) ok = lista(bin) && ok;
  if (!ok) std::printf("FALLÓ: ver las líneas de arriba\n");
  return ok ? 0 : 1;
}
