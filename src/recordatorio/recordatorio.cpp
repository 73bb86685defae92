// El bucle, los recordatorios de ítems, el latido y el reparto compartido.
#include "recordatorio/recordatorio.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "comun/citar.h"
#include "comun/http.h"
#include "comun/log.h"
#include "comun/pulso.h"
#include "comun/zona.h"

namespace tuk::recordatorio {

using comun::Ctx;
using comun::Error;
using comun::Falla;
using comun::Res;

namespace {

// Una dirección que se puede pedir: http o https, bien formada.
std::optional<Error> revisarLatido(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return Error("no pude preparar la dirección");
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  std::optional<Error> err;
  if (rc != CURLUE_OK) {
    err = Error(fmt::format("dirección inválida: {}", curl_url_strerror(rc)));
  } else {
    char* esquema = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &esquema, 0) == CURLUE_OK && esquema) {
      std::string e = esquema;
      if (e != "http" && e != "https") err = Error(fmt::format("esquema {} no soportado", comun::citar(e)));
      curl_free(esquema);
    }
  }
  curl_url_cleanup(u);
  return err;
}

}  // namespace

Recordador::Recordador(std::shared_ptr<Almacen> al, std::shared_ptr<Mensajero> msj)
    : Ahora([] { return absl::Now(); }), al_(std::move(al)), msj_(std::move(msj)) {}

Recordador::~Recordador() { EsperarLatido(); }

std::shared_ptr<Recordador> Nuevo(std::shared_ptr<Almacen> al, std::shared_ptr<Mensajero> msj) {
  return std::make_shared<Recordador>(std::move(al), std::move(msj));
}

void Recordador::Correr(const Ctx& ctx, absl::Duration periodo) {
  // Con el reloj monótono: si el de pared salta una hora atrás, el bucle no se queda esa
  // hora dormido, y si salta adelante no corre pasadas de más.
  using Reloj = std::chrono::steady_clock;
  const auto paso = std::chrono::duration_cast<Reloj::duration>(absl::ToChronoNanoseconds(periodo));
  // Margen para lo que sigue a los resúmenes y novedades (sueño, tasas) antes del tick.
  const auto margen = std::min(paso / 10, std::chrono::duration_cast<Reloj::duration>(std::chrono::seconds(2)));
  auto proximo = Reloj::now() + paso;
  for (;;) {
    auto falta = std::max(proximo - Reloj::now(), Reloj::duration::zero());
    if (ctx.Esperar(absl::FromChrono(falta))) break;
    finPasada_ = proximo + paso - margen;
    Pasar(ctx);
    comun::PulsoRecordador().Marcar();  // una vuelta completa: lo mira /salud
    finPasada_.reset();
    // Los ticks que cayeron durante la pasada no se recuperan: sigue el primero por venir.
    auto ahora = Reloj::now();
    proximo += paso;
    while (proximo <= ahora) proximo += paso;
  }
  EsperarLatido();
}

void Recordador::Pasar(const Ctx& ctx) {
  if (auto r = Latir(ctx); !r) comun::Logf("recordatorio: {}", r.error());
  if (ctx.Hecho()) return;
  if (auto r = Soltar(ctx); !r) comun::Logf("recordatorio: retenidos: {}", r.error());
  if (ctx.Hecho()) return;
  if (auto r = Digestir(ctx); !r) comun::Logf("recordatorio: digest: {}", r.error());
  if (ctx.Hecho()) return;
  if (auto r = Avisar(ctx); !r) comun::Logf("recordatorio: novedades: {}", r.error());
  if (ctx.Hecho()) return;
  if (auto r = Dormir(ctx); !r) comun::Logf("recordatorio: sueño: {}", r.error());
  if (ctx.Hecho() || !Tasas) return;
  if (auto r = Tasas->Refrescar(ctx, Ahora()); !r) {
    comun::Logf("recordatorio: tasas: {}", r.error());
  }
}

Res<void> Recordador::Latir(const Ctx& ctx) {
  absl::Time ahora = Ahora();
  auto items = al_->PorRecordar(ctx, ahora - Gracia, ahora + Ventana);
  if (!items) return Falla(items.error());
  std::set<std::string> vigentes;
  for (const auto& it : *items) vigentes.insert(it.ID);
  entregasItem_.Empezar(vigentes);

  int fallas = 0;
  for (const auto& it : *items) {
    if (ctx.Hecho()) {
      ++fallas;
      continue;
    }
    auto r = avisarDe(ctx, it, ahora);
    if (!r) {
      comun::Logf("recordatorio: avisar de {}: {}", it.ID, r.error());
      ++fallas;
      continue;
    }
    // Alguien en pausa: sin marca, la pasada siguiente sigue solo con los que faltan.
    if (!*r) continue;
    if (auto m = al_->MarcarRecordado(ContextoDeMarca(), it.ID, ahora); !m) {
      // Los que ya lo recibieron quedan anotados: la pasada siguiente solo marca.
      comun::Logf("recordatorio: marcar {}: {}", it.ID, m.error());
      ++fallas;
      continue;
    }
    entregasItem_.Olvidar(it.ID);
  }
  if (fallas == 0) {
    pingar(ctx);
    return {};
  }
  return Falla(comun::errorf("{} de {} avisos fallaron", fallas, items->size()));
}

comun::Ctx ContextoDeMarca() { return Ctx::Fondo().ConTimeout(absl::Seconds(10)); }

Res<bool> Recordador::avisarDe(const Ctx& ctx, const almacen::Item& it, absl::Time ahora) {
  auto h = al_->Hogar(ctx, it.HogarID);
  if (!h) return Falla(h.error());
  absl::TimeZone zona = absl::UTCTimeZone();
  if (comun::ZonaValida(h->Zona)) {
    zona = comun::CargarZona(h->Zona);
  } else {
    comun::Logf("recordatorio: zona {} del hogar {} no existe: {}", comun::citar(h->Zona), h->ID,
                "no está en la base de zonas horarias");
  }
  auto rs = receptores(ctx, it.HogarID);
  if (!rs) return Falla(rs.error());

  // Lo de un dueño que lo puede recibir es solo suyo; lo demás es de la casa, para quien
  // lo recibe (recordatorio/entregas.h).
  std::vector<almacen::Destinatario> elegidos;
  if (it.AsignadoA) {
    for (const auto& r : *rs)
      if (r.d.PersonaID == *it.AsignadoA) elegidos.push_back(r.d);
  }
  if (elegidos.empty()) {
    for (const auto& r : *rs)
      if (Recibe(r.a, r.g, Clase::DeLaCasa)) elegidos.push_back(r.d);
  }
  // Quien lo apuntó con menos de la ventana por delante ya lo sabe: la respuesta se lo dijo.
  if (it.Inicio && it.CreadoEn > *it.Inicio - Ventana) {
    std::erase_if(elegidos, [&](const almacen::Destinatario& d) { return d.PersonaID == it.CreadoPor; });
  }

  std::string hora = it.Inicio ? absl::FormatTime("%H:%M", *it.Inicio, zona) : "";
  std::string txt = fmt::format("Ojo: «{}» es a las {}.", it.Titulo, hora);
  auto r = mandarA(ctx, elegidos, txt, VenceRecordatorio(it, Gracia) - ahora, "el recordatorio de " + it.ID,
                   entregasItem_, it.ID, Envio{"recordatorio", it.HogarID, &it});
  if (!r) return Falla(r.error());
  return entregasItem_.EnPausa(it.ID).empty();
}

Res<std::vector<Recordador::Receptor>> Recordador::receptores(const Ctx& ctx, const std::string& hogarID,
                                                               std::map<std::string, std::string>* nombres) {
  auto ds = al_->Destinatarios(ctx, hogarID);
  if (!ds) return Falla(ds.error());
  auto as = al_->Alcances(ctx, hogarID);
  if (!as) return Falla(as.error());
  std::map<std::string, almacen::Alcance> alcance;
  for (const auto& a : *as) {
    alcance[a.PersonaID] = a;
    if (nombres) (*nombres)[a.PersonaID] = a.Nombre;
  }
  std::vector<Receptor> out;
  for (const auto& d : *ds) {
    Receptor r{d, {}, {}};
    auto a = alcance.find(d.PersonaID);
    r.a = a != alcance.end() ? a->second : almacen::Alcance{d.PersonaID, d.Nombre, "adulto", false};
    if (Marcas) {
      auto p = Marcas->PreferenciaDe(ctx, d.PersonaID);
      if (!p) return Falla(p.error());
      r.g = p->Quiere;
    }
    out.push_back(std::move(r));
  }
  return out;
}

Res<void> Recordador::repartir(const Ctx& ctx, const std::string& hogarID, const std::string& txt,
                               absl::Duration plazo, const std::string& que, Entregas& entregas,
                               const std::string& clave, const std::string& tipo) {
  return repartir(ctx, txt, plazo, que, entregas, clave, Envio{tipo, hogarID});
}

Res<void> Recordador::repartir(const Ctx& ctx, const std::string& txt, absl::Duration plazo, const std::string& que,
                               Entregas& entregas, const std::string& clave, const Envio& envio) {
  auto ds = al_->Destinatarios(ctx, envio.hogarID);
  if (!ds) return Falla(ds.error());
  return mandarA(ctx, *ds, txt, plazo, que, entregas, clave, envio);
}

Res<void> Recordador::mandarA(const Ctx& ctx, const std::vector<almacen::Destinatario>& ds, const std::string& txt,
                              absl::Duration plazo, const std::string& que, Entregas& entregas,
                              const std::string& clave, const Envio& envio) {
  std::optional<Error> primera;
  for (const auto& d : ds) {
    if (entregas.Atendido(clave, d.PersonaID)) continue;
    auto chat = chatDe(d);
    if (!chat) {
      comun::Logf("recordatorio: {}", chat.error());
      entregas.Atender(clave, d.PersonaID);
      continue;
    }
    auto r = entregar(ctx, d, *chat, txt, plazo, que, envio);
    if (!r) {
      if (!primera) primera = r.error();
    } else if (*r == Entrega::EnPausa) {
      entregas.Pausar(clave, d.PersonaID);
    } else {
      entregas.Atender(clave, d.PersonaID);
    }
  }
  if (primera) return Falla(*primera);
  return {};
}

Res<Recordador::Entrega> Recordador::entregar(const Ctx& ctx, const almacen::Destinatario& d, int64_t chat,
                                              const std::string& txt, absl::Duration plazo, const std::string& que,
                                              const Envio& envio) {
  if (Marcas && !envio.hogarID.empty()) {
    auto ret = retener(ctx, d, chat, txt, envio);
    if (!ret) return Falla(ret.error());
    if (*ret) return Entrega::Hecha;
  }
  // Lo que todavía toca en esta pasada merece al menos su turno normal en el chat, aunque
  // su plazo esté por cumplirse.
  plazo = std::max(plazo, telegram::kEsperaDifusion);
  auto r = envio.item && Marcas ? conBotones(ctx, chat, txt, *envio.item, plazo) : msj_->Enviar(ctx, chat, txt, plazo);
  if (!r) {
    if (telegram::RechazoPermanente(r.error())) {
      comun::Logf("recordatorio: {} no recibe mensajes del bot, lo doy por entregado: {}", d.PersonaID, r.error());
      return Entrega::Rechazada;
    }
    return Falla(r.error());
  }
  switch (r->tipo) {
    case telegram::Salida::Tipo::Enviada:
      return Entrega::Hecha;
    case telegram::Salida::Tipo::EnPausa:
      return Entrega::EnPausa;
    case telegram::Salida::Tipo::Descartada:
      comun::Logf("recordatorio: descarto {} para {}: {}", que, d.PersonaID, r->motivo);
      return Entrega::Descartada;
  }
  return Entrega::Hecha;
}

bool Recordador::pasadaLlena() const {
  return finPasada_ && std::chrono::steady_clock::now() >= *finPasada_;
}

void Recordador::pingar(const Ctx& ctx) {
  if (Latido.empty()) return;
  if (auto e = revisarLatido(Latido)) {
    comun::Logf("recordatorio: armar latido: {}", *e);
    return;
  }
  // Uno a la vez: si el anterior sigue colgado (a lo sumo kPlazoLatido), este se salta.
  if (latiendo_.exchange(true)) return;
  if (latido_.joinable()) latido_.join();
  latido_ = std::jthread([this, ctx, url = Latido] {
    comun::http::Peticion p;
    p.url = url;
    p.conexion = kConexionLatido;
    p.total = kPlazoLatido;
    p.max_respuesta = 64 << 10;
    p.cortar = true;  // el cuerpo no se mira
    p.secretos = {url};
    auto r = comun::http::Hacer(ctx, p);
    if (!r && !ctx.Hecho()) comun::Logf("recordatorio: latido: {}", r.error());
    latiendo_ = false;
  });
}

void Recordador::EsperarLatido() {
  if (latido_.joinable()) latido_.join();
}

}  // namespace tuk::recordatorio
