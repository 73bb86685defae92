#include "bot/botones.h"

#include <absl/time/civil_time.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include <algorithm>
#include <set>
#include <utility>

#include "almacen/journal.h"
#include "comun/citar.h"
#include "comun/log.h"
#include "comun/acortar.h"
#include "comun/texto.h"
#include "comun/zona.h"
#include "recordatorio/botones.h"
#include "telegram/partir.h"

namespace tuk::bot {

using comun::Ctx;
using comun::Falla;
using comun::Res;
using recordatorio::Accion;
using json = nlohmann::json;

namespace {

std::string hora(absl::Time t, absl::TimeZone zona) { return absl::FormatTime("%H:%M", t, zona); }

// La primera palabra de un texto, si es un comando de la botonera.
std::string comandoDe(const std::string& texto) {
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
constexpr Comun kComunes[] = {{"22-06", {22 * 60, 6 * 60}}, {"22-07", {22 * 60, 7 * 60}}, {"23-07", {23 * 60, 7 * 60}}};

}  // namespace

Botonera::Botonera(std::shared_ptr<almacen::Almacen> al, std::shared_ptr<recordatorio::Avisos> avisos)
    : ahora([] { return absl::Now(); }), al_(std::move(al)), avisos_(std::move(avisos)) {}

bool Botonera::EsSuyo(const telegram::Mensaje& m) {
  if (!m.CallbackID.empty()) return recordatorio::EsNuestro(m.Texto);
  return m.FotoID.empty() && !comandoDe(m.Texto).empty();
}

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

void Botonera::ajeno(const Ctx& ctx, telegram::Cliente& cli, const telegram::Mensaje& m, const std::string& por) {
  comun::Logf("botones: pulsación de {} que no cambia nada ({}): {}", m.TelegramID, por, comun::citar(m.Texto));
  if (auto a = cli.ResponderCallback(ctx, m.CallbackID); !a) comun::Logf("botones: acuse: {}", a.error());
}

void Botonera::Atender(const Ctx& ctx, telegram::Cliente& cli, const telegram::Mensaje& m,
                       const std::optional<std::string>& hecho, const std::function<void(const std::string&)>& guardar) {
  auto q = quien(ctx, m);
  if (m.CallbackID.empty()) {
    // Un comando de alguien que no es de ninguna casa no se contesta, como cualquier texto suyo.
    if (!q) return;
    std::string cmd = comandoDe(m.Texto);
    std::string_view resto = m.Texto;
    resto.remove_prefix(std::min(resto.size(), resto.find(cmd) + cmd.size()));
    std::string arg = comun::RecortarEspacios(resto);
    std::string respuesta;
    if (cmd == "/lista") return lista(ctx, cli, m, *q);
    if (cmd == "/silencio") {
      respuesta = silencio(ctx, *q, arg);
    } else {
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

  auto p = recordatorio::LeerDatos(m.Texto);
  if (!p) return ajeno(ctx, cli, m, "datos que no son nuestros");
  if (!q) return ajeno(ctx, cli, m, "no es de ninguna casa");
  switch (p->accion) {
    case Accion::Listo:
    case Accion::EnDiez:
    case Accion::Manana:
      return pulsarRecordatorio(ctx, cli, m, *q, static_cast<int>(p->accion), p->arg, hecho, guardar);
    case Accion::Marcar:
      return pulsarLista(ctx, cli, m, *q, p->arg);
    case Accion::Redibujar:
      return pulsarLista(ctx, cli, m, *q, std::nullopt);
    case Accion::Novedades:
    case Accion::Silenciar:
      return pulsarAvisos(ctx, cli, m, *q, static_cast<int>(p->accion), p->arg);
  }
}

// --- Recordatorios ---

void Botonera::pulsarRecordatorio(const Ctx& ctx, telegram::Cliente& cli, const telegram::Mensaje& m, const Quien& q,
                                  int accionNum, const std::string& itemID, const std::optional<std::string>& hecho,
                                  const std::function<void(const std::string&)>& guardar) {
  const Accion accion = static_cast<Accion>(accionNum);
  const absl::Time t = ahora();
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

  // Un intento anterior ya escribió: solo falta acusar y editar.
  if (hecho) {
    json j = json::parse(*hecho, nullptr, false);
    if (j.is_object() && j.contains("aviso") && j.contains("linea")) {
      acusar(j.value("aviso", ""));
      editar(j.value("linea", ""), j.value("todas", true));
      return;
    }
  }
  auto terminar = [&](const std::string& aviso, const std::string& linea, bool todas) {
    guardar(json{{"aviso", aviso}, {"linea", linea}, {"todas", todas}}.dump());
    acusar(aviso);
    editar(linea, todas);
  };

  auto enviado = avisos_->Enviado(ctx, m.ChatID, m.MensajeID);
  if (!enviado) {
    comun::Logf("botones: {}", enviado.error());
    return acusar("No pude hacerlo ahora. Inténtalo otra vez.");
  }
  const bool nuestro = *enviado && (*enviado)->ItemID == itemID;
  auto antes = al_->Obtener(ctx, q.hogarID, itemID);
  if (!antes) {
    if (!comun::es(antes.error(), almacen::ErrItemNoEncontrado)) {
      comun::Logf("botones: {}", antes.error());
      return acusar("No pude hacerlo ahora. Inténtalo otra vez.");
    }
    // De otra casa o inventado: no se toca nada. Borrado: se arregla el mensaje pulsado.
    if (!nuestro) return ajeno(ctx, cli, m, "ítem que no es de su casa");
    return terminar("Eso ya no existe", "(ya no existe)", false);
  }
  if (antes->CompletadoEn) return terminar("Eso ya estaba hecho", "✓ Ya estaba hecho", true);
  if (nuestro && (*enviado)->Inicio != antes->Inicio) {
    return terminar("Eso ya se había movido", "(ya se movió a otra hora)", false);
  }

  const std::string& nombre = q.persona.Nombre;
  if (accion == Accion::Listo) {
    auto r = al_->CompletarCon(ctx, q.hogarID, itemID, {});
    if (!r) {
      comun::Logf("botones: completar {}: {}", itemID, r.error());
      return acusar("No pude marcarlo. Inténtalo otra vez.");
    }
    if (r->yaCompletado) return terminar("Eso ya estaba hecho", "✓ Ya estaba hecho", true);
    if (auto j = al_->Registrar(ctx, q.hogarID, std::string(almacen::kAccionCompletar), itemID, *antes, r->item,
                                std::nullopt);
        !j) {
      comun::Logf("botones: diario: {}", j.error());
    }
    return terminar("Listo ✓", fmt::format("✓ Hecho por {}, {}", nombre, hora(t, q.zona)), true);
  }
  if (accion == Accion::EnDiez) {
    absl::Time cuando = t + absl::Minutes(10);
    recordatorio::Pospuesto p{m.CallbackID, itemID, q.persona.ID, m.ChatID, cuando};
    if (auto r = avisos_->Posponer(ctx, p); !r) {
      comun::Logf("botones: {}", r.error());
      return acusar("No pude posponerlo. Inténtalo otra vez.");
    }
    return terminar(fmt::format("Te lo recuerdo a las {}", hora(cuando, q.zona)),
                    fmt::format("⏰ {} lo pospuso hasta las {}", nombre, hora(cuando, q.zona)), true);
  }
  // Mañana: solo este eslabón, un día de calendario después a la misma hora local.
  if (!antes->Inicio) return terminar("Eso no tiene hora", "(no tiene hora)", false);
  auto masUnDia = [&](absl::Time x) {
    absl::CivilSecond c = absl::ToCivilSecond(x, q.zona);
    return absl::FromCivil(absl::CivilSecond(absl::CivilDay(c) + 1) + (c - absl::CivilSecond(absl::CivilDay(c))),
                           q.zona);
  };
  almacen::Cambios c;
  c.Inicio = masUnDia(*antes->Inicio);
  if (antes->Fin) c.Fin = masUnDia(*antes->Fin);
  auto r = al_->Actualizar(ctx, q.hogarID, itemID, c);
  if (!r) {
    comun::Logf("botones: mover {}: {}", itemID, r.error());
    return acusar("No pude moverlo. Inténtalo otra vez.");
  }
  if (auto j = al_->Registrar(ctx, q.hogarID, std::string(almacen::kAccionActualizar), itemID, *antes, *r,
                              std::nullopt);
      !j) {
    comun::Logf("botones: diario: {}", j.error());
  }
  // Mañana se vuelve a recordar.
  if (auto a = avisos_->Rearmar(ctx, q.hogarID, itemID); !a) comun::Logf("botones: {}", a.error());
  terminar(fmt::format("Pasado a mañana, {}", hora(*c.Inicio, q.zona)), fmt::format("📅 {} lo pasó a mañana", nombre),
           true);
}

// --- /lista ---

std::pair<std::string, telegram::Teclado> Botonera::DibujarLista(const std::vector<almacen::Item>& items) {
  // Un nombre o un título larguísimo no se come el mensaje.
  constexpr size_t kLargoTitulo = 200;
  // Lo que el mensaje puede llevar: una edición no se parte como un mensaje. Se guarda
  // lugar para la línea de «y N más».
  constexpr size_t kTope = telegram::kMaxUnidadesMensaje - 32;
  std::vector<std::string> listas;
  for (const auto& it : items) {
    std::string l = it.Lista.value_or("");
    if (std::find(listas.begin(), listas.end(), l) == listas.end()) listas.push_back(l);
  }
  const bool varias = listas.size() > 1;
  std::string texto;
  telegram::Teclado teclado;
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
      if (mostrados >= kTopeLista) continue;
      std::string suma = varias ? (conCabeza ? "" : cabeza) + "\n· " + comun::Acortar(it.Titulo, kLargoTitulo) : "";
      const size_t u = telegram::UnidadesUTF16(suma);
      if (unidades + u > kTope) continue;
      texto += suma;
      unidades += u;
      conCabeza = true;
      ++mostrados;
      std::string marca = it.CompletadoEn ? "☑ " : "☐ ";
      teclado.push_back({{marca + it.Titulo, recordatorio::Datos(Accion::Marcar, it.ID)}});
    }
  }
  if (n > mostrados) texto += fmt::format("\n\ny {} más", n - mostrados);
  teclado.push_back({{"↻", recordatorio::Datos(Accion::Redibujar)}});
  return {texto, teclado};
}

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
  recordatorio::Avisos::Lista l{q.hogarID, {}};
  for (const auto& it : *items) l.Items.push_back(it.ID);
  if (auto a = avisos_->AnotarLista(ctx, m.ChatID, *id, l, ahora()); !a) comun::Logf("botones: {}", a.error());
}

void Botonera::pulsarLista(const Ctx& ctx, telegram::Cliente& cli, const telegram::Mensaje& m, const Quien& q,
                           const std::optional<std::string>& itemID) {
  auto l = avisos_->ListaDe(ctx, m.ChatID, m.MensajeID);
  if (!l) {
    comun::Logf("botones: {}", l.error());
    return (void)cli.ResponderCallback(ctx, m.CallbackID, m.ChatID, "No pude leer la lista.");
  }
  if (!*l || (*l)->HogarID != q.hogarID) return ajeno(ctx, cli, m, "lista que no es de su casa");
  std::string aviso;
  if (itemID) {
    bool enLista = std::find((*l)->Items.begin(), (*l)->Items.end(), *itemID) != (*l)->Items.end();
    auto antes = al_->Obtener(ctx, q.hogarID, *itemID);
    if (!enLista || !antes) {
      if (!enLista || comun::es(antes.error(), almacen::ErrItemNoEncontrado)) {
        if (!enLista) return ajeno(ctx, cli, m, "ítem que no está en esa lista");
        aviso = "Eso ya no existe";
      } else {
        comun::Logf("botones: {}", antes.error());
        return (void)cli.ResponderCallback(ctx, m.CallbackID, m.ChatID, "No pude hacerlo ahora.");
      }
    } else if (antes->CompletadoEn) {
      // Desmarcar es reabrir, con su línea en el diario como cuando lo pide la conversación.
      auto r = al_->Descompletar(ctx, q.hogarID, *itemID, {});
      if (!r) {
        comun::Logf("botones: reabrir {}: {}", *itemID, r.error());
        return (void)cli.ResponderCallback(ctx, m.CallbackID, m.ChatID, "No pude desmarcarlo.");
      }
      if (!r->yaAbierto) {
        std::optional<std::string> hijo;
        if (r->cerrado) hijo = r->cerrado->ID;
        if (auto j = al_->Registrar(ctx, q.hogarID, std::string(almacen::kAccionDescompletar), *itemID, *antes,
                                    r->item, hijo);
            !j)
          comun::Logf("botones: diario: {}", j.error());
      }
      aviso = fmt::format("«{}» otra vez pendiente", antes->Titulo);
    } else {
      auto r = al_->CompletarCon(ctx, q.hogarID, *itemID, {});
      if (!r) {
        comun::Logf("botones: completar {}: {}", *itemID, r.error());
        return (void)cli.ResponderCallback(ctx, m.CallbackID, m.ChatID, "No pude marcarlo.");
      }
      if (!r->yaCompletado) {
        if (auto j = al_->Registrar(ctx, q.hogarID, std::string(almacen::kAccionCompletar), *itemID, *antes, r->item,
                                    std::nullopt);
            !j)
          comun::Logf("botones: diario: {}", j.error());
      }
      aviso = fmt::format("«{}» ✓", antes->Titulo);
    }
  }
  auto items = itemsDeLista(ctx, q.hogarID, (*l)->Items);
  if (!items) {
    comun::Logf("botones: lista: {}", items.error());
    return (void)cli.ResponderCallback(ctx, m.CallbackID, m.ChatID, "No pude leer la lista.");
  }
  if (auto a = cli.ResponderCallback(ctx, m.CallbackID, m.ChatID, aviso); !a) comun::Logf("botones: acuse: {}", a.error());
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
  static const RE2 kForma(R"(\s*(\d{1,2}):(\d{2})\s*-\s*(\d{1,2}):(\d{2})\s*)");
  int h1, m1, h2, m2;
  if (!RE2::FullMatch(texto, kForma, &h1, &m1, &h2, &m2)) return std::nullopt;
  if (h1 > 23 || h2 > 23 || m1 > 59 || m2 > 59) return std::nullopt;
  recordatorio::Silencio s{h1 * 60 + m1, h2 * 60 + m2};
  if (s.Desde == s.Hasta) return std::nullopt;
  return s;
}

std::string Botonera::TextoSilencio(const recordatorio::Silencio& s) {
  return fmt::format("de {:02}:{:02} a {:02}:{:02}", s.Desde / 60, s.Desde % 60, s.Hasta / 60, s.Hasta % 60);
}

std::string Botonera::silencio(const Ctx& ctx, const Quien& q, const std::string& arg) {
  constexpr const char* kEjemplo = "/silencio 22:00-06:30";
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

Res<std::pair<std::string, telegram::Teclado>> Botonera::vistaAvisos(const Ctx& ctx, const Quien& q) {
  auto p = avisos_->PreferenciaDe(ctx, q.persona.ID);
  if (!p) return Falla(p.error());
  std::string texto = "Te llegan los recordatorios (con botones), el resumen de la mañana y los avisos de sueño.\n";
  texto += p->SinNovedades ? "Lo que apuntan los demás: apagado.\n" : "Lo que apuntan los demás: encendido.\n";
  texto += p->Horas ? fmt::format("Silencio: {}.", TextoSilencio(*p->Horas)) : "Silencio: ninguno.";
  telegram::Teclado t;
  t.push_back({{p->SinNovedades ? "Encender lo de los demás" : "Apagar lo de los demás",
                recordatorio::Datos(Accion::Novedades)}});
  std::vector<telegram::Boton> fila;
  for (const auto& c : kComunes) {
    std::string marca = p->Horas && *p->Horas == c.s ? "● " : "";
    fila.push_back({marca + "🌙 " + TextoSilencio(c.s).substr(3), recordatorio::Datos(Accion::Silenciar, c.clave)});
  }
  t.push_back(std::move(fila));
  t.push_back({{p->Horas ? "Sin silencio" : "● Sin silencio", recordatorio::Datos(Accion::Silenciar, "no")}});
  return std::pair{texto, t};
}

void Botonera::pulsarAvisos(const Ctx& ctx, telegram::Cliente& cli, const telegram::Mensaje& m, const Quien& q,
                            int accionNum, const std::string& arg) {
  std::string aviso;
  if (static_cast<Accion>(accionNum) == Accion::Novedades) {
    auto p = avisos_->PreferenciaDe(ctx, q.persona.ID);
    if (!p) {
      comun::Logf("botones: {}", p.error());
      return (void)cli.ResponderCallback(ctx, m.CallbackID, m.ChatID, "No pude cambiarlo.");
    }
    if (auto r = avisos_->FijarNovedades(ctx, q.persona.ID, p->SinNovedades); !r) {
      comun::Logf("botones: {}", r.error());
      return (void)cli.ResponderCallback(ctx, m.CallbackID, m.ChatID, "No pude cambiarlo.");
    }
    aviso = p->SinNovedades ? "Encendido" : "Apagado";
  } else {
    std::optional<recordatorio::Silencio> s;
    bool valido = arg == "no";
    for (const auto& c : kComunes) {
      if (arg == c.clave) {
        s = c.s;
        valido = true;
      }
    }
    if (!valido) return ajeno(ctx, cli, m, "opción de silencio desconocida");
    if (auto r = avisos_->FijarSilencio(ctx, q.persona.ID, s); !r) {
      comun::Logf("botones: {}", r.error());
      return (void)cli.ResponderCallback(ctx, m.CallbackID, m.ChatID, "No pude cambiarlo.");
    }
    aviso = s ? "Silencio " + TextoSilencio(*s) : "Sin silencio";
  }
  if (auto a = cli.ResponderCallback(ctx, m.CallbackID, m.ChatID, aviso); !a) comun::Logf("botones: acuse: {}", a.error());
  auto v = vistaAvisos(ctx, q);
  if (!v) return comun::Logf("botones: avisos: {}", v.error());
  if (auto r = cli.EditarTexto(ctx, m.ChatID, m.MensajeID, v->first, v->second); !r) {
    comun::Logf("botones: editar avisos de {}: {}", m.ChatID, r.error());
  }
}

}  // namespace tuk::bot
