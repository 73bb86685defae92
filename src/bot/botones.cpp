/*
 * Handles the /lista, /silencio and /avisos commands and every inline button press whose data is
 * ours, and talks to the Telegram client directly instead of returning a reply. Atender finds who
 * sent the message (person, home and zone, through quien) and routes it. Commands go to lista,
 * silencio or vistaAvisos. Presses go, by their parsed action, to pulsarRecordatorio, pulsarLista
 * or pulsarAvisos. Each press makes its store change inside unaVez under a key, so a second tap or
 * a retry replays the saved result string instead of acting again. The list handlers rely on
 * avisos_ remembering which items each sent list message showed.
 */
#include "bot/botones.h"

#include <absl/time/civil_time.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include <algorithm>
#include <set>
#include <utility>

#include "almacen/alcance.h"
#include "almacen/journal.h"
#include "comun/citar.h"
#include "comun/log.h"
#include "comun/acortar.h"
#include "comun/texto.h"
#include "comun/zona.h"
#include "recordatorio/botones.h"
#include "telegram/partir.h"
#include "tiempo/tiempo.h"

namespace tuk::bot {

using comun::Ctx;
using comun::Falla;
using comun::Res;
using recordatorio::Accion;
using json = nlohmann::json;

namespace {

// Clock time as HH:MM in the home's zone, used in both acks and edited lines.
std::string hora(absl::Time t, absl::TimeZone zona) { return absl::FormatTime("%H:%M", t, zona); }

// La primera palabra de un texto, si es un comando de la botonera.
std::string comandoDe(const std::string& texto) {
  // Only the first word counts, so "/lista algo" still matches, while a command later in the text
  // does not.
  auto palabras = comun::Palabras(texto);
  if (palabras.empty()) return {};
  const std::string& c = palabras[0];
  if (c == "/lista" || c == "/silencio" || c == "/avisos") return c;
  return {};
}

// Las horas de silencio que /avisos ofrece con un toque.
struct Comun {
  const char* clave;
  recordatorio::Silencio s;
};
// Each window is in minutes since midnight, for example "22-06" becomes {1320, 360}. The key
// string becomes the button's data, and pulsarAvisos looks it up again in this same table.
constexpr Comun kComunes[] = {{"22-06", {22 * 60, 6 * 60}}, {"22-07", {22 * 60, 7 * 60}}, {"23-07", {23 * 60, 7 * 60}}};

}  // namespace

Botonera::Botonera(std::shared_ptr<almacen::Almacen> al, std::shared_ptr<recordatorio::Avisos> avisos,
                   std::shared_ptr<Pulsaciones> pulsaciones)
    : ahora([] { return absl::Now(); }),
      al_(std::move(al)),
      avisos_(std::move(avisos)),
      pulsaciones_(std::move(pulsaciones)) {}

// A callback is ours only if its data parses as ours. A text message is ours only if it has no
// photo and its first word is one of the three commands, so a photo captioned "/lista" goes
// elsewhere.
bool Botonera::EsSuyo(const telegram::Mensaje& m) {
  if (!m.CallbackID.empty()) return recordatorio::EsNuestro(m.Texto);
  return m.FotoID.empty() && !comandoDe(m.Texto).empty();
}

// An unknown Telegram id is an expected case and is not logged. Any other lookup failure, or a
// home that can't be read, is logged. Every failure yields nullopt, so the caller treats the
// sender as nobody's.
std::optional<Botonera::Quien> Botonera::quien(const Ctx& ctx, const telegram::Mensaje& m) {
  auto q = al_->PorTelegram(ctx, m.TelegramID);
  if (!q) {
    if (!comun::es(q.error(), almacen::ErrPersonaNoEncontrada)) comun::Logf("botones: {}", q.error());
    return std::nullopt;
  }
  auto h = al_->Hogar(ctx, q->hogar);
  if (!h) {
    comun::Logf("botones: {}", h.error());
    return std::nullopt;
  }
  return Quien{q->hogar, q->persona, comun::CargarZona(h->Zona)};
}

// Logs why the press changed nothing and answers the callback with no text. The press therefore
// gets its acknowledgement without revealing whether the item, list or child exists.
void Botonera::ajeno(const Ctx& ctx, telegram::Cliente& cli, const telegram::Mensaje& m, const std::string& por) {
  comun::Logf("botones: pulsación de {} que no cambia nada ({}): {}", m.TelegramID, por, comun::citar(m.Texto));
  if (auto a = cli.ResponderCallback(ctx, m.CallbackID); !a) comun::Logf("botones: acuse: {}", a.error());
}

void Botonera::Atender(const Ctx& ctx, telegram::Cliente& cli, const telegram::Mensaje& m,
                       const std::optional<std::string>& hecho, const std::function<void(const std::string&)>& guardar) {
  // The sender is resolved before the branch, because both commands and presses need it. Presses
  // also check for a missing sender only after checking the data, so foreign data is logged as
  // foreign first.
  auto q = quien(ctx, m);
  if (m.CallbackID.empty()) {
    // Un comando de alguien que no es de ninguna casa no se contesta, como cualquier texto suyo.
    if (!q) return;
    std::string cmd = comandoDe(m.Texto);
    std::string_view resto = m.Texto;
    // Drops everything up to and including the command word. The min keeps the cut inside the
    // text. For example, "/silencio 22:00-06:30" leaves " 22:00-06:30", which is then trimmed.
    resto.remove_prefix(std::min(resto.size(), resto.find(cmd) + cmd.size()));
    std::string arg = comun::RecortarEspacios(resto);
    std::string respuesta;
    if (cmd == "/lista") return lista(ctx, cli, m, *q);
    if (cmd == "/silencio") {
      respuesta = silencio(ctx, *q, arg);
    } else {
      // /avisos sends its own message with a keyboard, so on success respuesta stays empty and the
      // function returns. Only a failed read sets respuesta and falls through to the plain Enviar
      // below. A failed keyboard send is only logged.
      auto v = vistaAvisos(ctx, *q);
      if (!v) {
        comun::Logf("botones: avisos: {}", v.error());
        respuesta = "No pude leer tus avisos. Inténtalo otra vez en un momento.";
      } else if (auto r = cli.EnviarConTeclado(ctx, m.ChatID, v->first, v->second); !r) {
        comun::Logf("enviar a {}: {}", m.ChatID, r.error());
      }
      if (respuesta.empty()) return;
    }
    if (auto r = cli.Enviar(ctx, m.ChatID, respuesta); !r) comun::Logf("enviar a {}: {}", m.ChatID, r.error());
    return;
  }

  // The data is checked before the sender. Data we can't read is rejected even from a member, and
  // a stranger's press on valid data is rejected afterwards.
  auto p = recordatorio::LeerDatos(m.Texto);
  if (!p) return ajeno(ctx, cli, m, "datos que no son nuestros");
  if (!q) return ajeno(ctx, cli, m, "no es de ninguna casa");
  switch (p->accion) {
    case Accion::Listo:
    case Accion::EnDiez:
    case Accion::Manana:
      // Actions travel as int because the handler signatures take int. Each handler casts back to
      // Accion.
      return pulsarRecordatorio(ctx, cli, m, *q, static_cast<int>(p->accion), p->arg, hecho, guardar);
    case Accion::Marcar:
    case Accion::Desmarcar:
    case Accion::Alternar:
      return pulsarLista(ctx, cli, m, *q, static_cast<int>(p->accion), p->arg);
    case Accion::Redibujar:
      return pulsarLista(ctx, cli, m, *q, static_cast<int>(p->accion), "");
    case Accion::Novedades:
    case Accion::Silenciar:
    case Accion::Interruptor:
      return pulsarAvisos(ctx, cli, m, *q, static_cast<int>(p->accion), p->arg);
  }
}

// --- Recordatorios ---

Res<Pulsaciones::Hecha> Botonera::unaVez(const Ctx& ctx, const std::string& clave,
                                          const std::function<Res<std::string>()>& efecto) {
  // With a Pulsaciones store, the effect runs at most once per key, and a repeat returns the
  // stored result string.
  if (pulsaciones_) return pulsaciones_->Una(ctx, clave, ahora(), efecto);
  // Sin base propia (algunas pruebas): el efecto suelto.
  auto e = efecto();
  if (!e) return Falla(e.error());
  return Pulsaciones::Hecha{*e, false};
}

namespace {

// Lo que una pulsación no hizo y por qué: no se anota y el intento siguiente puede hacerlo.
const comun::Error ErrNoHecha = comun::Error::Centinela("pulsación sin efecto");

// Keeps only the weekday and day number. If the Spanish date has fewer than two words, it is
// returned whole.
std::string diaCorto(absl::Time t, absl::TimeZone zona) {
  // "sábado 19" de "sábado 19 de diciembre de 2026".
  std::string d = tiempo::DiaEnEspanol(t, zona);
  auto palabras = comun::Palabras(d);
  if (palabras.size() >= 2) return palabras[0] + " " + palabras[1];
  return d;
}

}  // namespace

void Botonera::pulsarRecordatorio(const Ctx& ctx, telegram::Cliente& cli, const telegram::Mensaje& m, const Quien& q,
                                  int accionNum, const std::string& itemID, const std::optional<std::string>& /*hecho*/,
                                  const std::function<void(const std::string&)>& /*guardar*/) {
  const Accion accion = static_cast<Accion>(accionNum);
  const absl::Time t = ahora();
  // Acknowledges the press in the Telegram client with a short notice. A failure here only gets
  // logged.
  auto acusar = [&](const std::string& aviso) {
    if (auto a = cli.ResponderCallback(ctx, m.CallbackID, m.ChatID, aviso); !a) {
      comun::Logf("botones: acuse: {}", a.error());
    }
  };
  // Cada copia del recordatorio (la pulsada incluida) con la línea de lo que pasó y sin botones.
  auto editar = [&](const std::string& linea, bool todas) {
    std::vector<recordatorio::AvisoEnviado> copias;
    if (todas) {
      auto c = avisos_->EnviadosDe(ctx, itemID, t - recordatorio::kVidaAvisoEnviado);
      if (!c) {
        comun::Logf("botones: {}", c.error());
      } else {
        copias = std::move(*c);
      }
    }
    bool pulsada = false;
    for (const auto& c : copias) pulsada = pulsada || (c.Chat == m.ChatID && c.Mensaje == m.MensajeID);
    if (!pulsada && m.MensajeID > 0) {
      auto e = avisos_->Enviado(ctx, m.ChatID, m.MensajeID);
      if (e && *e) copias.push_back(**e);
    }
    for (const auto& c : copias) {
      if (auto r = cli.EditarTexto(ctx, c.Chat, c.Mensaje, c.Texto + "\n" + linea, {}); !r) {
        comun::Logf("botones: editar el mensaje {} de {}: {}", c.Mensaje, c.Chat, r.error());
      }
    }
  };

  // Lo que pasa si la pulsación no hace nada (y no se anota): el aviso, o un dato ajeno.
  std::string siFalla = "No pude hacerlo ahora. Inténtalo otra vez.";
  // Set only when the item belongs to no one in this home, so the press is treated as foreign
  // instead of failed.
  std::string ajenoPor;
  auto noHecha = [&](std::string aviso) -> Res<std::string> {
    siFalla = std::move(aviso);
    return Falla(ErrNoHecha);
  };
  // The outcome is stored as JSON so that a replay through unaVez repeats the same ack, line and
  // edit scope without touching the store again.
  auto resultado = [](const std::string& aviso, const std::string& linea, bool todas) {
    return json{{"aviso", aviso}, {"linea", linea}, {"todas", todas}}.dump();
  };

  auto efecto = [&]() -> Res<std::string> {
    auto enviado = avisos_->Enviado(ctx, m.ChatID, m.MensajeID);
    if (!enviado) {
      comun::Logf("botones: {}", enviado.error());
      return noHecha("No pude hacerlo ahora. Inténtalo otra vez.");
    }
    // True only when the pressed message was sent for this very item. It tells a deleted item of
    // ours apart from an id that was never ours, and it enables the moved-item check below.
    const bool nuestro = *enviado && (*enviado)->ItemID == itemID;
    auto antes = al_->Obtener(ctx, q.hogarID, itemID);
    if (!antes) {
      if (!comun::es(antes.error(), almacen::ErrItemNoEncontrado)) {
        comun::Logf("botones: {}", antes.error());
        return noHecha("No pude hacerlo ahora. Inténtalo otra vez.");
      }
      // De otra casa o inventado: no se toca nada. Borrado: se arregla el mensaje pulsado.
      if (!nuestro) {
        ajenoPor = "ítem que no es de su casa";
        return Falla(ErrNoHecha);
      }
      return resultado("Eso ya no existe", "(ya no existe)", false);
    }
    // Hecho por otro (o por otra copia): las demás copias ya dicen quién y cuándo; solo se
    // arregla la pulsada.
    if (antes->CompletadoEn) return resultado("Eso ya estaba hecho", "✓ Ya estaba hecho", false);
    // The sent message remembers the start it announced. A different current start means the
    // reminder is stale, so nothing is done.
    if (nuestro && (*enviado)->Inicio != antes->Inicio) {
      return resultado("Eso ya se había movido", "(ya se movió a otra hora)", false);
    }
    const std::string& nombre = q.persona.Nombre;
    if (accion == Accion::Listo) {
      auto r = al_->CompletarCon(ctx, q.hogarID, itemID, {});
      if (!r) {
        comun::Logf("botones: completar {}: {}", itemID, r.error());
        return noHecha("No pude marcarlo. Inténtalo otra vez.");
      }
      // Completed between the read and the write, so it is reported like the case above and no
      // journal entry is written.
      if (r->yaCompletado) return resultado("Eso ya estaba hecho", "✓ Ya estaba hecho", false);
      if (auto j = al_->Registrar(ctx, q.hogarID, std::string(almacen::kAccionCompletar), itemID, *antes, r->item,
                                  std::nullopt);
          !j) {
        comun::Logf("botones: diario: {}", j.error());
      }
      return resultado("Listo ✓", fmt::format("✓ Hecho por {}, {}", nombre, hora(t, q.zona)), true);
    }
    if (accion == Accion::EnDiez) {
      absl::Time cuando = t + absl::Minutes(10);
      // The postponement record keeps the callback id, item, person, chat and due time. The
      // reminder machinery outside this file fires it at cuando, for example at 18:10 for a press
      // at 18:00.
      recordatorio::Pospuesto p{m.CallbackID, itemID, q.persona.ID, m.ChatID, cuando};
      if (auto r = avisos_->Posponer(ctx, p); !r) {
        comun::Logf("botones: {}", r.error());
        return noHecha("No pude posponerlo. Inténtalo otra vez.");
      }
      return resultado(fmt::format("Te lo recuerdo a las {}", hora(cuando, q.zona)),
                       fmt::format("⏰ {} lo pospuso hasta las {}", nombre, hora(cuando, q.zona)), true);
    }
    // Mañana: solo este eslabón, a la misma hora local (ver Manana).
    if (!antes->Inicio) return resultado("Eso no tiene hora", "(no tiene hora)", false);
    almacen::Cambios c;
    c.Inicio = Manana(*antes->Inicio, t, q.zona);
    // El fin se corre lo mismo que el inicio.
    if (antes->Fin) c.Fin = *antes->Fin + (*c.Inicio - *antes->Inicio);
    auto r = al_->Actualizar(ctx, q.hogarID, itemID, c);
    if (!r) {
      comun::Logf("botones: mover {}: {}", itemID, r.error());
      return noHecha("No pude moverlo. Inténtalo otra vez.");
    }
    if (auto j = al_->Registrar(ctx, q.hogarID, std::string(almacen::kAccionActualizar), itemID, *antes, *r,
                                std::nullopt);
        !j) {
      comun::Logf("botones: diario: {}", j.error());
    }
    // Se vuelve a recordar en su nuevo día.
    if (auto a = avisos_->Rearmar(ctx, q.hogarID, itemID); !a) comun::Logf("botones: {}", a.error());
    const std::string cuando = fmt::format("{}, {}", diaCorto(*c.Inicio, q.zona), hora(*c.Inicio, q.zona));
    return resultado(fmt::format("Pasado al {}", cuando), fmt::format("📅 {} lo pasó al {}", nombre, cuando), true);
  };

  // Un botón de un recordatorio hace su efecto una vez por mensaje: un segundo toque, o el
  // reintento tras una caída, solo repite el acuse y las ediciones.
  const std::string clave = m.MensajeID != 0 ? fmt::format("r:{}:{}:{}", m.ChatID, m.MensajeID, m.Texto)
                                             : "cb:" + m.CallbackID;
  auto h = unaVez(ctx, clave, efecto);
  if (!h) {
    // A foreign item is answered like any foreign press, not with the failure notice.
    if (!ajenoPor.empty()) return ajeno(ctx, cli, m, ajenoPor);
    if (!comun::es(h.error(), ErrNoHecha)) comun::Logf("botones: {}", h.error());
    return acusar(siFalla);
  }
  // A missing key defaults: no ack text, no line, and edit every copy.
  json j = json::parse(h->resultado, nullptr, false);
  acusar(j.value("aviso", ""));
  editar(j.value("linea", ""), j.value("todas", true));
}

// --- /lista ---

absl::Time Botonera::Manana(absl::Time inicio, absl::Time pulsado, absl::TimeZone zona) {
  // Moves the start to the next day at the same local clock time. The day is tomorrow relative to
  // the press, or the day after the start if the start is already later than tomorrow. Example: a
  // press on Friday at 20:00 with a start on Friday at 18:30 gives Saturday 18:30. A start on
  // Sunday at 09:00 gives Monday 09:00. FromCivil in the zone keeps the wall-clock time across a
  // DST change.
  const absl::CivilDay hoy = absl::ToCivilDay(pulsado, zona);
  absl::CivilSecond c = absl::ToCivilSecond(inicio, zona);
  absl::CivilDay dia = absl::CivilDay(c) <= hoy + 1 ? hoy + 1 : absl::CivilDay(c) + 1;
  return absl::FromCivil(absl::CivilSecond(dia) + (c - absl::CivilSecond(absl::CivilDay(c))), zona);
}

std::pair<std::string, telegram::Teclado> Botonera::DibujarLista(const std::vector<almacen::Item>& items) {
  // Un nombre o un título larguísimo no se come el mensaje.
  constexpr size_t kLargoTitulo = 200;
  // Lo que el mensaje puede llevar: una edición no se parte como un mensaje. Se guarda
  // lugar para la línea de «y N más».
  constexpr size_t kTope = telegram::kMaxUnidadesMensaje - 32;
  // Distinct list names in order of first appearance. An item with no list counts under "".
  std::vector<std::string> listas;
  for (const auto& it : items) {
    std::string l = it.Lista.value_or("");
    if (std::find(listas.begin(), listas.end(), l) == listas.end()) listas.push_back(l);
  }
  const bool varias = listas.size() > 1;
  std::string texto;
  telegram::Teclado teclado;
  // A single list has a header and no body lines, because suma stays empty and the titles appear
  // only in the buttons. Several lists get one section per list with each title listed under it.
  if (items.empty()) {
    texto = "La lista está vacía.";
  } else if (!varias) {
    texto = listas[0].empty() ? "La lista:" : fmt::format("Lista «{}»:", comun::Acortar(listas[0], kLargoTitulo));
  } else {
    texto = "Las listas:";
  }
  size_t unidades = telegram::UnidadesUTF16(texto);
  size_t n = 0, mostrados = 0;
  for (const auto& l : listas) {
    const std::string cabeza =
        varias ? fmt::format("\n\n{}:", l.empty() ? "sin lista" : comun::Acortar(l, kLargoTitulo)) : "";
    bool conCabeza = false;
    for (const auto& it : items) {
      if (it.Lista.value_or("") != l) continue;
      ++n;
      // Items past kTopeLista, or past the length budget, are still counted in n. This is how the
      // "y N más" line gets its number, for example 40 items with 30 shown gives "y 10 más".
      if (mostrados >= kTopeLista) continue;
      std::string suma = varias ? (conCabeza ? "" : cabeza) + "\n· " + comun::Acortar(it.Titulo, kLargoTitulo) : "";
      const size_t u = telegram::UnidadesUTF16(suma);
      // An item that doesn't fit is skipped, but later shorter ones may still fit. Its section
      // header is written only with the first item actually shown.
      if (unidades + u > kTope) continue;
      texto += suma;
      unidades += u;
      conCabeza = true;
      ++mostrados;
      // El botón lleva lo que hace: «☐» marca y «☑» desmarca.
      if (it.CompletadoEn) {
        teclado.push_back({{"☑ " + it.Titulo, recordatorio::Datos(Accion::Desmarcar, it.ID)}});
      } else {
        teclado.push_back({{"☐ " + it.Titulo, recordatorio::Datos(Accion::Marcar, it.ID)}});
      }
    }
  }
  if (n > mostrados) texto += fmt::format("\n\ny {} más", n - mostrados);
  // The refresh button always comes last, even on an empty list.
  teclado.push_back({{"↻", recordatorio::Datos(Accion::Redibujar)}});
  return {texto, teclado};
}

// The ids of the message as first drawn come first and in their order, including completed ones,
// so marking an item does not make it vanish or jump. Deleted ids are skipped. Open items that
// have a list and are not yet shown are appended. Any other read error aborts.
Res<std::vector<almacen::Item>> Botonera::itemsDeLista(const Ctx& ctx, const std::string& hogarID,
                                                       const std::vector<std::string>& previos) {
  std::vector<almacen::Item> out;
  std::set<std::string> vistos;
  for (const auto& id : previos) {
    auto it = al_->Obtener(ctx, hogarID, id);
    if (!it) {
      if (comun::es(it.error(), almacen::ErrItemNoEncontrado)) continue;
      return Falla(it.error());
    }
    vistos.insert(id);
    out.push_back(std::move(*it));
  }
  almacen::Filtro f;
  f.Completado = false;
  auto abiertos = al_->Buscar(ctx, hogarID, f);
  if (!abiertos) return Falla(abiertos.error());
  for (auto& it : *abiertos) {
    if (!it.Lista || vistos.contains(it.ID)) continue;
    out.push_back(std::move(it));
  }
  return out;
}

void Botonera::lista(const Ctx& ctx, telegram::Cliente& cli, const telegram::Mensaje& m, const Quien& q) {
  auto items = itemsDeLista(ctx, q.hogarID, {});
  if (!items) {
    comun::Logf("botones: lista: {}", items.error());
    if (auto r = cli.Enviar(ctx, m.ChatID, "No pude leer la lista. Inténtalo otra vez en un momento."); !r)
      comun::Logf("enviar a {}: {}", m.ChatID, r.error());
    return;
  }
  auto [texto, teclado] = DibujarLista(*items);
  auto id = cli.EnviarConTeclado(ctx, m.ChatID, texto, teclado);
  if (!id) {
    comun::Logf("enviar a {}: {}", m.ChatID, id.error());
    return;
  }
  // Records which items this message shows, under its chat and message id. pulsarLista checks
  // presses against this record and redraws in the same order.
  recordatorio::Avisos::Lista l{q.hogarID, {}};
  for (const auto& it : *items) l.Items.push_back(it.ID);
  if (auto a = avisos_->AnotarLista(ctx, m.ChatID, *id, l, ahora()); !a) comun::Logf("botones: {}", a.error());
}

void Botonera::pulsarLista(const Ctx& ctx, telegram::Cliente& cli, const telegram::Mensaje& m, const Quien& q,
                           int accionNum, const std::string& itemID) {
  const Accion accion = static_cast<Accion>(accionNum);
  auto l = avisos_->ListaDe(ctx, m.ChatID, m.MensajeID);
  if (!l) {
    comun::Logf("botones: {}", l.error());
    return (void)cli.ResponderCallback(ctx, m.CallbackID, m.ChatID, "No pude leer la lista.");
  }
  // A message with no list record, or one whose list belongs to another home, is treated as
  // foreign.
  if (!*l || (*l)->HogarID != q.hogarID) return ajeno(ctx, cli, m, "lista que no es de su casa");
  std::string aviso;
  if (accion != Accion::Redibujar) {
    // Only items the message actually showed can be toggled, so data naming some other item is
    // refused.
    if (std::find((*l)->Items.begin(), (*l)->Items.end(), itemID) == (*l)->Items.end()) {
      return ajeno(ctx, cli, m, "ítem que no está en esa lista");
    }
    std::string siFalla = "No pude hacerlo ahora.";
    // «☐ X» deja X marcado y «☑ X» lo deja pendiente, esté como esté: lo que el botón
    // mostraba, no lo contrario de lo que hay en la base. Los botones viejos alternan.
    auto efecto = [&]() -> Res<std::string> {
      auto antes = al_->Obtener(ctx, q.hogarID, itemID);
      if (!antes) {
        // A deleted item counts as done with this notice. It gets stored, and later taps replay
        // it.
        if (comun::es(antes.error(), almacen::ErrItemNoEncontrado)) return std::string("Eso ya no existe");
        comun::Logf("botones: {}", antes.error());
        return Falla(ErrNoHecha);
      }
      // Alternar, from old buttons, marks an open item and reopens a completed one. Marcar and
      // Desmarcar ignore the current state and aim at the state the button promised.
      const bool marcar = accion == Accion::Marcar || (accion == Accion::Alternar && !antes->CompletadoEn);
      // Already in the target state: the notice is the same, with no write and no journal entry.
      if (marcar && antes->CompletadoEn) return fmt::format("«{}» ✓", antes->Titulo);
      if (!marcar && !antes->CompletadoEn) return fmt::format("«{}» otra vez pendiente", antes->Titulo);
      if (!marcar) {
        // Desmarcar es reabrir, con su línea en el diario como cuando lo pide la conversación.
        auto r = al_->Descompletar(ctx, q.hogarID, itemID, {});
        if (!r) {
          comun::Logf("botones: reabrir {}: {}", itemID, r.error());
          siFalla = "No pude desmarcarlo.";
          return Falla(ErrNoHecha);
        }
        if (!r->yaAbierto) {
          std::optional<std::string> hijo;
          // When reopening also closed a related item, its id goes into the journal entry.
          if (r->cerrado) hijo = r->cerrado->ID;
          if (auto j = al_->Registrar(ctx, q.hogarID, std::string(almacen::kAccionDescompletar), itemID, *antes,
                                      r->item, hijo);
              !j)
            comun::Logf("botones: diario: {}", j.error());
        }
        return fmt::format("«{}» otra vez pendiente", antes->Titulo);
      }
      auto r = al_->CompletarCon(ctx, q.hogarID, itemID, {});
      if (!r) {
        comun::Logf("botones: completar {}: {}", itemID, r.error());
        siFalla = "No pude marcarlo.";
        return Falla(ErrNoHecha);
      }
      if (!r->yaCompletado) {
        if (auto j = al_->Registrar(ctx, q.hogarID, std::string(almacen::kAccionCompletar), itemID, *antes, r->item,
                                    std::nullopt);
            !j)
          comun::Logf("botones: diario: {}", j.error());
      }
      return fmt::format("«{}» ✓", antes->Titulo);
    };
    // List presses are keyed by callback id alone, so the same button on a later tap acts again.
    auto h = unaVez(ctx, "cb:" + m.CallbackID, efecto);
    if (!h) {
      if (!comun::es(h.error(), ErrNoHecha)) comun::Logf("botones: {}", h.error());
      return (void)cli.ResponderCallback(ctx, m.CallbackID, m.ChatID, siFalla);
    }
    aviso = h->resultado;
  }
  // El acuse primero, enseguida; después el mensaje redibujado.
  if (auto a = cli.ResponderCallback(ctx, m.CallbackID, m.ChatID, aviso); !a) comun::Logf("botones: acuse: {}", a.error());
  // Redraws with the message's recorded ids so shown items keep their places. The record is then
  // rewritten to include any newly opened items.
  auto items = itemsDeLista(ctx, q.hogarID, (*l)->Items);
  if (!items) return comun::Logf("botones: lista: {}", items.error());
  auto [texto, teclado] = DibujarLista(*items);
  if (auto r = cli.EditarTexto(ctx, m.ChatID, m.MensajeID, texto, teclado); !r) {
    comun::Logf("botones: editar la lista de {}: {}", m.ChatID, r.error());
    return;
  }
  recordatorio::Avisos::Lista nueva{q.hogarID, {}};
  for (const auto& it : *items) nueva.Items.push_back(it.ID);
  if (auto a = avisos_->AnotarLista(ctx, m.ChatID, m.MensajeID, nueva, ahora()); !a) comun::Logf("botones: {}", a.error());
}

// --- /silencio y /avisos ---

std::optional<recordatorio::Silencio> Botonera::LeerSilencio(std::string_view texto) {
  // Accepts "H:MM-H:MM" or "HH:MM-HH:MM", with spaces allowed around the parts. Example:
  // "22:00-06:30" gives {1320, 390}. A window may cross midnight, with Desde greater than Hasta.
  static const RE2 kForma(R"(\s*(\d{1,2}):(\d{2})\s*-\s*(\d{1,2}):(\d{2})\s*)");
  int h1, m1, h2, m2;
  if (!RE2::FullMatch(texto, kForma, &h1, &m1, &h2, &m2)) return std::nullopt;
  if (h1 > 23 || h2 > 23 || m1 > 59 || m2 > 59) return std::nullopt;
  recordatorio::Silencio s{h1 * 60 + m1, h2 * 60 + m2};
  // A window that starts and ends at the same minute is rejected as meaningless.
  if (s.Desde == s.Hasta) return std::nullopt;
  return s;
}

std::string Botonera::TextoSilencio(const recordatorio::Silencio& s) {
  // Minutes back to clock time, for example {1320, 390} gives "de 22:00 a 06:30".
  return fmt::format("de {:02}:{:02} a {:02}:{:02}", s.Desde / 60, s.Desde % 60, s.Hasta / 60, s.Hasta % 60);
}

std::string Botonera::silencio(const Ctx& ctx, const Quien& q, const std::string& arg) {
  constexpr const char* kEjemplo = "/silencio 22:00-06:30";
  // With no argument, the command only reports the current window.
  if (arg.empty()) {
    auto p = avisos_->PreferenciaDe(ctx, q.persona.ID);
    if (!p) {
      comun::Logf("botones: {}", p.error());
      return "No pude leer tus horas de silencio. Inténtalo otra vez en un momento.";
    }
    if (!p->Horas) return fmt::format("No tienes horas de silencio. Para ponerlas: {}", kEjemplo);
    return fmt::format("Tus horas de silencio: {}. Para cambiarlas: {}; para quitarlas: /silencio no",
                       TextoSilencio(*p->Horas), kEjemplo);
  }
  std::optional<recordatorio::Silencio> s;
  // "no", in any case, clears the window. Anything else has to parse.
  if (comun::Minusculas(arg) != "no") {
    s = LeerSilencio(arg);
    if (!s) return fmt::format("No entendí esas horas. Escríbelas así: {}", kEjemplo);
  }
  if (auto r = avisos_->FijarSilencio(ctx, q.persona.ID, s); !r) {
    comun::Logf("botones: {}", r.error());
    return "No pude guardarlo. Inténtalo otra vez en un momento.";
  }
  if (!s) return "Listo, sin horas de silencio.";
  return fmt::format("Listo: {} no te mando nada; lo que toque sale al terminar.", TextoSilencio(*s));
}

namespace {

// Un interruptor de /avisos: su línea, su tipo y, del sueño, de qué niño.
struct Interruptor {
  std::string nombre;  // "Lo que apuntan los demás"
  std::string boton;   // "lo de los demás", para «Apagar …» / «Encender …»
  recordatorio::Clase clase;
  std::string clave;  // "casa", "diario", "semanal", "novedades", "sueno-<id>"
  // Empty for the home-wide switches. For a sleep switch, the child whose alerts it controls is
  // passed to Recibe.
  std::string nino{};
};

}  // namespace

Res<std::pair<std::string, telegram::Teclado>> Botonera::vistaAvisos(const Ctx& ctx, const Quien& q) {
  auto p = avisos_->PreferenciaDe(ctx, q.persona.ID);
  if (!p) return Falla(p.error());
  auto as = almacen::Alcances(ctx, *al_, q.hogarID);
  if (!as) return Falla(as.error());
  // Used when the person has no entry among the home's scopes.
  almacen::Alcance yo{q.persona.ID, q.persona.Nombre, q.persona.Rol, false};
  for (const auto& a : *as)
    if (a.PersonaID == q.persona.ID) yo = a;
  auto ninos = avisos_->Ninos(ctx, q.hogarID);
  if (!ninos) return Falla(ninos.error());

  std::vector<Interruptor> is = {
      {"Recordatorios de lo de la casa", "lo de la casa", recordatorio::Clase::DeLaCasa, "casa"},
      {"Resumen de la mañana", "el resumen de la mañana", recordatorio::Clase::Diario, "diario"},
      {"Resumen de la semana (lunes)", "el de la semana", recordatorio::Clase::Semanal, "semanal"},
      {"Lo que apuntan los demás", "lo de los demás", recordatorio::Clase::Novedades, "novedades"},
  };
  for (const auto& n : *ninos) {
    // El sueño propio no se apaga: es suyo.
    if (n.ID == q.persona.ID) continue;
    // With only one other child, the label needs no name. With several, each switch names its
    // child.
    if (ninos->size() == 1) {
      is.push_back({"Avisos de sueño", "los de sueño", recordatorio::Clase::Sueno, "sueno-" + n.ID, n.ID});
    } else {
      is.push_back({"Sueño de " + n.Nombre, "el sueño de " + n.Nombre, recordatorio::Clase::Sueno, "sueno-" + n.ID,
                    n.ID});
    }
  }

  std::string texto = "Tus recordatorios (con botones): siempre.\n";
  telegram::Teclado t;
  // Cada interruptor lleva el estado al que lleva: dos toques no lo deshacen.
  for (const auto& i : is) {
    bool on = recordatorio::Recibe(yo, p->Quiere, i.clase, i.nino);
    texto += fmt::format("{}: {}.\n", i.nombre, on ? "encendido" : "apagado");
    t.push_back({{fmt::format("{} {}", on ? "Apagar" : "Encender", i.boton),
                  recordatorio::Datos(Accion::Interruptor, i.clave + (on ? "-0" : "-1"))}});
  }
  texto += p->Horas ? fmt::format("Silencio: {}.", TextoSilencio(*p->Horas)) : "Silencio: ninguno.";
  std::vector<telegram::Boton> fila;
  for (const auto& c : kComunes) {
    // A dot marks the quick option that matches the current window exactly. substr(3) drops "de ",
    // which gives "22:00 a 06:00".
    std::string marca = p->Horas && *p->Horas == c.s ? "● " : "";
    fila.push_back({marca + "🌙 " + TextoSilencio(c.s).substr(3), recordatorio::Datos(Accion::Silenciar, c.clave)});
  }
  t.push_back(std::move(fila));
  // "Sin silencio" carries the dot when no window is set.
  t.push_back({{p->Horas ? "Sin silencio" : "● Sin silencio", recordatorio::Datos(Accion::Silenciar, "no")}});
  return std::pair{texto, t};
}

void Botonera::pulsarAvisos(const Ctx& ctx, telegram::Cliente& cli, const telegram::Mensaje& m, const Quien& q,
                            int accionNum, const std::string& arg) {
  const Accion accion = static_cast<Accion>(accionNum);
  // Lo que pide el botón, ya resuelto: encender o apagar algo, o unas horas de silencio.
  std::string clave;             // novedades, casa, diario, semanal o sueno-<niño>
  std::optional<bool> quiereYa;  // con valor: el estado que pone; sin él, un botón viejo que alterna
  std::optional<recordatorio::Silencio> s;
  if (accion == Accion::Interruptor) {
    // The state is what follows the last hyphen. For example, "sueno-abc-1" gives the key
    // "sueno-abc" and the state "1", so a hyphen inside the child id does not break the split.
    const auto guion = arg.rfind('-');
    const std::string estado = guion == std::string::npos ? "" : arg.substr(guion + 1);
    if (estado != "0" && estado != "1") return ajeno(ctx, cli, m, "interruptor sin estado");
    clave = arg.substr(0, guion);
    quiereYa = estado == "1";
    if (clave.starts_with("sueno-")) {
      auto ninos = avisos_->Ninos(ctx, q.hogarID);
      if (!ninos) {
        comun::Logf("botones: {}", ninos.error());
        return (void)cli.ResponderCallback(ctx, m.CallbackID, m.ChatID, "No pude cambiarlo.");
      }
      // Solo los niños de su casa.
      const std::string nino = clave.substr(6);
      bool suyo = std::any_of(ninos->begin(), ninos->end(), [&](const almacen::Persona& n) { return n.ID == nino; });
      if (!suyo) return ajeno(ctx, cli, m, "niño que no es de su casa");
    } else if (clave != "novedades" && clave != "casa" && clave != "diario" && clave != "semanal") {
      return ajeno(ctx, cli, m, "interruptor desconocido");
    }
  } else if (accion == Accion::Novedades) {
    // Novedades is the action of old buttons. It has no state, so quiereYa stays empty and the
    // effect flips the current setting.
    clave = "novedades";
  } else if (accion == Accion::Silenciar) {
    // Only "no" or one of the kComunes keys is accepted. s stays empty for "no", which clears the
    // window.
    bool valido = arg == "no";
    for (const auto& c : kComunes) {
      if (arg == c.clave) {
        s = c.s;
        valido = true;
      }
    }
    if (!valido) return ajeno(ctx, cli, m, "opción de silencio desconocida");
  }
  auto efecto = [&]() -> Res<std::string> {
    if (accion == Accion::Silenciar) {
      if (auto r = avisos_->FijarSilencio(ctx, q.persona.ID, s); !r) return Falla(r.error());
      return s ? "Silencio " + TextoSilencio(*s) : std::string("Sin silencio");
    }
    bool quiere = false;
    if (quiereYa) {
      quiere = *quiereYa;
    } else {
      // Un botón viejo solo decía «cámbialo»: lo contrario de lo que hoy le llega.
      auto p = avisos_->PreferenciaDe(ctx, q.persona.ID);
      if (!p) return Falla(p.error());
      auto as = almacen::Alcances(ctx, *al_, q.hogarID);
      if (!as) return Falla(as.error());
      almacen::Alcance yo{q.persona.ID, q.persona.Nombre, q.persona.Rol, false};
      for (const auto& a : *as)
        if (a.PersonaID == q.persona.ID) yo = a;
      // The opposite of what the person receives today, read through the same Recibe rule the view
      // uses.
      quiere = !recordatorio::Recibe(yo, p->Quiere, recordatorio::Clase::Novedades);
    }
    Res<void> r;
    if (clave == "novedades") {
      r = avisos_->FijarTipo(ctx, q.persona.ID, recordatorio::Clase::Novedades, quiere);
    } else if (clave == "casa") {
      r = avisos_->FijarTipo(ctx, q.persona.ID, recordatorio::Clase::DeLaCasa, quiere);
    } else if (clave == "diario") {
      r = avisos_->FijarTipo(ctx, q.persona.ID, recordatorio::Clase::Diario, quiere);
    } else if (clave == "semanal") {
      r = avisos_->FijarTipo(ctx, q.persona.ID, recordatorio::Clase::Semanal, quiere);
    } else {
      // Any key that reaches this point starts with "sueno-", because the checks above rejected
      // all other keys.
      r = avisos_->FijarSueno(ctx, q.persona.ID, clave.substr(6), quiere);
    }
    if (!r) return Falla(r.error());
    return std::string(quiere ? "Encendido" : "Apagado");
  };
  // Keyed by callback id. A replay returns the stored "Encendido", "Apagado" or silence text.
  auto h = unaVez(ctx, "cb:" + m.CallbackID, efecto);
  if (!h) {
    comun::Logf("botones: {}", h.error());
    return (void)cli.ResponderCallback(ctx, m.CallbackID, m.ChatID, "No pude cambiarlo.");
  }
  if (auto a = cli.ResponderCallback(ctx, m.CallbackID, m.ChatID, h->resultado); !a) {
    comun::Logf("botones: acuse: {}", a.error());
  }
  // After the ack, the message is redrawn from fresh state so every switch and the silence dot
  // show what is now saved.
  auto v = vistaAvisos(ctx, q);
  if (!v) return comun::Logf("botones: avisos: {}", v.error());
  if (auto r = cli.EditarTexto(ctx, m.ChatID, m.MensajeID, v->first, v->second); !r) {
    comun::Logf("botones: editar avisos de {}: {}", m.ChatID, r.error());
  }
}

}  // namespace tuk::bot
