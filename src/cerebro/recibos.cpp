#include "cerebro/recibos.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "almacen/almacen.h"
#include "tiempo/tiempo.h"

namespace tuk::cerebro {

namespace {

using Json = nlohmann::json;

// "jueves 7 de enero", con el año solo si no es el de ahora.
std::string dia(absl::Time t, absl::TimeZone zona, absl::Time ahora) {
  std::string d = tiempo::DiaEnEspanol(t, zona);
  const std::string anio = fmt::format(" de {}", absl::CivilYear(zona.At(t).cs).year());
  if (absl::CivilYear(zona.At(t).cs) == absl::CivilYear(zona.At(ahora).cs) && d.ends_with(anio)) {
    d.resize(d.size() - anio.size());
  }
  return d;
}

std::string hora(absl::Time t, absl::TimeZone zona) { return absl::FormatTime("%H:%M", t, zona); }

// " para el jueves 7 de enero a las 15:00", o "" sin fecha.
std::string cuando(const almacen::Item& it, absl::TimeZone zona, absl::Time ahora) {
  if (!it.Inicio) return "";
  const absl::Time ini = *it.Inicio;
  if (it.Estimado) return fmt::format(" para más o menos el {} (falta agendar)", dia(ini, zona, ahora));
  if (it.TodoElDia) {
    if (it.Fin && dia(*it.Fin, zona, ahora) != dia(ini, zona, ahora)) {
      return fmt::format(" del {} al {}", dia(ini, zona, ahora), dia(*it.Fin, zona, ahora));
    }
    return fmt::format(" para el {}", dia(ini, zona, ahora));
  }
  std::string s = fmt::format(" para el {} a las {}", dia(ini, zona, ahora), hora(ini, zona));
  if (it.Fin && *it.Fin > ini) {
    s += dia(*it.Fin, zona, ahora) == dia(ini, zona, ahora)
             ? fmt::format(" hasta las {}", hora(*it.Fin, zona))
             : fmt::format(" hasta el {} a las {}", dia(*it.Fin, zona, ahora), hora(*it.Fin, zona));
  }
  return s;
}

std::string lista(const almacen::Item& it) {
  if (!it.Lista || it.Lista->empty()) return "";
  return fmt::format(" en la lista de {}", *it.Lista);
}

// La cadencia en palabras de la persona: «todos los martes» tal cual, «6 meses» como «cada 6 meses».
std::string repite(const almacen::Item& it) {
  if (!it.Cadencia || it.Cadencia->empty()) return "";
  const std::string& c = *it.Cadencia;
  if (c.starts_with("cada") || c.starts_with("todo") || c.starts_with("Cada") || c.starts_with("Todo")) {
    return ", " + c;
  }
  return ", cada " + c;
}

// Primera letra en mayúscula (solo ASCII: los recibos empiezan con «apuntado», «quitado»...) y punto final.
std::string oracion(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '.')) s.pop_back();
  if (s.empty()) return s;
  if (s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s + ".";
}

// La fecha del próximo eslabón, sacada del `eco` que sigue a " · próximo: " (su título y
// luego su tiempo); "" si no se puede leer.
std::optional<std::string> proximo(const std::string& mensaje, const std::string& titulo, absl::TimeZone zona,
                                   absl::Time ahora) {
  const std::string marca = " \u00b7 próximo: " + titulo + " \u00b7 ";
  auto p = mensaje.find(marca);
  if (p == std::string::npos) return std::nullopt;
  std::string resto = mensaje.substr(p + marca.size());
  std::string parte = resto.substr(0, resto.find(" \u00b7 "));
  absl::Time t;
  std::string err;
  // A las 00:00 es un día entero (el eslabón nuevo puede no traer la marca de día entero).
  if (parte.size() >= 16 && parte.substr(10, 6) != " 00:00" &&
      absl::ParseTime("%Y-%m-%d %H:%M", parte.substr(0, 16), zona, &t, &err)) {
    return fmt::format("el {} a las {}", dia(t, zona, ahora), hora(t, zona));
  }
  if (parte.size() >= 10 && absl::ParseTime("%Y-%m-%d", parte.substr(0, 10), zona, &t, &err)) {
    return fmt::format("el {}", dia(t, zona, ahora));
  }
  return std::nullopt;
}

// Recién apuntado, el recibo de sueño dice «lleva 0 minutos durmiendo, desde las 14:05»:
// se dice «se durmió a las 14:05», con lo que siga (la ventana) igual.
std::string recienApuntado(const std::string& m) {
  struct Forma {
    const char* lleva;
    const char* dice;
  } formas[] = {{" lleva 0 minutos durmiendo, desde las ", " se durmió a las "},
                {" lleva 0 minutos despierta, desde las ", " se despertó a las "},
                {" lleva 0 minutos despierto, desde las ", " se despertó a las "}};
  for (const auto& f : formas) {
    if (auto p = m.find(f.lleva); p != std::string::npos && p > 0) {
      return "Apuntado: " + m.substr(0, p) + f.dice + m.substr(p + std::string_view(f.lleva).size());
    }
  }
  return "Apuntado. " + oracion(m);
}

struct Recibo {
  Json j;
  std::optional<almacen::Item> item;
  std::string mensaje;
};

// El recibo de una escritura que salió bien; nullopt si falló, pregunta o no es un recibo.
std::optional<Recibo> leer(const Llamada& l) {
  if (l.error) return std::nullopt;
  Recibo r;
  r.j = Json::parse(l.resultado, nullptr, false);
  if (!r.j.is_object()) return std::nullopt;
  auto ok = r.j.find("ok");
  auto ambiguo = r.j.find("ambiguo");
  if (ok == r.j.end() || *ok != true || (ambiguo != r.j.end() && *ambiguo != false)) return std::nullopt;
  if (auto m = r.j.find("mensaje"); m != r.j.end() && m->is_string()) r.mensaje = m->get<std::string>();
  if (auto it = r.j.find("item"); it != r.j.end() && it->is_object()) {
    auto item = almacen::ItemDeJSON(it->dump());
    if (!item) return std::nullopt;
    r.item = std::move(*item);
  }
  return r;
}

// Lo que el miembro lee de una llamada; nullopt si no se dice solo.
std::optional<std::string> decir(const Llamada& l, const Recibo& r, const Quien& quien, absl::Time ahora) {
  const Json entrada = Json::parse(l.entrada.empty() ? "{}" : l.entrada, nullptr, false);
  if (!entrada.is_object()) return std::nullopt;
  const absl::TimeZone zona = quien.Zona;
  auto texto = [&](const char* clave) {
    auto it = entrada.find(clave);
    return it != entrada.end() && it->is_string() ? it->get<std::string>() : std::string();
  };

  if (l.nombre == "presupuesto") {
    // Sin monto solo cuenta cómo va: eso lo lee el modelo.
    if (texto("monto").empty() || r.mensaje.empty()) return std::nullopt;
    return oracion(r.mensaje);
  }
  if (l.nombre == "sueno") {
    if (texto("tipo").empty() || r.mensaje.empty()) return std::nullopt;
    return oracion(recienApuntado(r.mensaje));
  }

  if (!r.item) return std::nullopt;
  const almacen::Item& it = *r.item;
  const std::string titulo = "«" + it.Titulo + "»";
  if (l.nombre == "crear_item") {
    if (r.mensaje.starts_with("ya existía")) {
      return fmt::format("Eso ya estaba apuntado: {}{}{}.", titulo, cuando(it, zona, ahora), lista(it));
    }
    return fmt::format("Listo, apunté {}{}{}{}.", titulo, cuando(it, zona, ahora), lista(it), repite(it));
  }
  if (l.nombre == "tomar_item") return fmt::format("Listo, {} queda a tu cargo.", titulo);
  if (l.nombre == "deshacer") return fmt::format("Listo, deshice lo de {}.", titulo);
  if (l.nombre != "actualizar_item") return std::nullopt;

  // Un dueño que no es quien habla solo se diría con su id: eso lo cuenta el modelo, con el nombre.
  const std::string dueno = texto("asignado_a");
  if (!dueno.empty() && dueno != quien.PersonaID) return std::nullopt;
  std::string s;
  if (auto c = entrada.find("completar"); c != entrada.end() && c->is_boolean() && c->get<bool>()) {
    if (r.mensaje.starts_with("ya estaba hecho")) {
      s = fmt::format("{} ya estaba hecho.", titulo);
    } else {
      s = fmt::format("Listo, {} quedó hecho.", titulo);
      if (r.mensaje.find(" \u00b7 próximo: ") != std::string::npos) {
        auto p = proximo(r.mensaje, it.Titulo, zona, ahora);
        if (!p) return std::nullopt;
        s += fmt::format(" La próxima quedó para {}.", *p);
      }
    }
  } else if (c != entrada.end() && c->is_boolean()) {
    s = fmt::format("Listo, {} vuelve a estar pendiente{}.", titulo, cuando(it, zona, ahora));
  } else {
    s = fmt::format("Listo, quedó así: {}{}{}{}.", titulo, cuando(it, zona, ahora), lista(it), repite(it));
  }
  if (!dueno.empty()) s += " Queda a tu cargo.";
  return s;
}

// «leche», «pan» y «huevos»
std::string enumerar(const std::vector<std::string>& xs) {
  std::string s;
  for (size_t i = 0; i < xs.size(); ++i) {
    if (i > 0) s += i + 1 == xs.size() ? " y " : ", ";
    s += xs[i];
  }
  return s;
}

}  // namespace

std::optional<std::string> respuestaDeRecibos(const std::vector<Llamada>& llamadas, const Quien& quien,
                                              absl::Time ahora) {
  if (llamadas.empty()) return std::nullopt;
  std::vector<std::string> renglones;
  // Cosas nuevas seguidas de una misma lista (o sin lista), sin fecha ni cadencia: un solo
  // renglón, «leche, pan y huevos» como se dijeron.
  std::optional<std::string> listaAbierta;
  std::vector<std::string> cosas;
  auto cerrar = [&] {
    if (!listaAbierta) return;
    if (listaAbierta->empty()) {
      renglones.push_back(fmt::format("Listo, apunté {}.", enumerar(cosas)));
    } else if (cosas.size() == 1) {
      renglones.push_back(fmt::format("Listo, apunté {} en la lista de {}.", cosas[0], *listaAbierta));
    } else {
      renglones.push_back(fmt::format("Listo, apunté en la lista de {}: {}.", *listaAbierta, enumerar(cosas)));
    }
    listaAbierta.reset();
    cosas.clear();
  };
  for (const auto& l : llamadas) {
    auto r = leer(l);
    if (!r) return std::nullopt;
    if (l.nombre == "crear_item" && r->item && !r->item->Inicio && !r->item->Cadencia &&
        !r->mensaje.starts_with("ya existía")) {
      const std::string lista = r->item->Lista.value_or("");
      if (listaAbierta && *listaAbierta != lista) cerrar();
      listaAbierta = lista;
      cosas.push_back("«" + r->item->Titulo + "»");
      continue;
    }
    cerrar();
    auto s = decir(l, *r, quien, ahora);
    if (!s) return std::nullopt;
    renglones.push_back(std::move(*s));
  }
  cerrar();
  std::string out;
  for (size_t i = 0; i < renglones.size(); ++i) out += (i ? "\n" : "") + renglones[i];
  return out;
}

}  // namespace tuk::cerebro
