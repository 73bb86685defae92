#include "almacen/cadencia.h"

#include <re2/re2.h>

#include <absl/time/civil_time.h>

#include <cerrno>
#include <cstdlib>

#include "almacen/almacen.h"
#include "almacen/dedup.h"
#include "comun/texto.h"
#include "comun/citar.h"
#include "comun/tiempo_texto.h"
#include "comun/zona.h"

namespace tuk::almacen {

using comun::Ctx;
using comun::Ejecutor;
using comun::Envuelta;
using comun::Error;
using comun::Falla;
using comun::Fila;
using comun::Res;

namespace {

// \s de RE2 es el espacio de ASCII: espacio, tab, LF, FF y CR.
const RE2& patronAncla() {
  static const RE2 re(
      R"(^\s*(?:todos\s+los\s+|los\s+|cada\s+|el\s+)?(lunes|martes|mi[eé]rcoles|jueves|viernes|s[aá]bados?|domingos?)\s*$)");
  return re;
}

const RE2& patronIntervalo() {
  static const RE2 re(R"(^\s*(\d+)\s+(d[íi]as?|semanas?|mes(?:es)?|a[ñn]os?)\s*$)");
  return re;
}

constexpr long long kMaxAnios = 1000;

int diaDeSemana(const std::string& nombre) {
  if (nombre == "lunes") return 1;
  if (nombre == "martes") return 2;
  if (nombre == "miercoles" || nombre == "miércoles") return 3;
  if (nombre == "jueves") return 4;
  if (nombre == "viernes") return 5;
  if (nombre.starts_with("domingo")) return 0;
  return 6;  // el patrón solo deja pasar sábado en sus cuatro formas
}

// La zona del hogar, para que el siguiente eslabón caiga en su calendario y no en el de UTC.
// Una zona que la base no conoce es UTC, como en el resto del sistema.
Res<absl::TimeZone> zonaDelHogarCon(const Ctx& ctx, Ejecutor& ej, const std::string& hogar) {
  std::string zona;
  auto r = ej.ConsultarFila(ctx, "SELECT zona FROM hogar WHERE id = ?", {hogar}, [&](const Fila& f) -> Res<void> {
    zona = f.TextoNulo(0).value_or("");
    return {};
  });
  if (!r && !comun::es(r.error(), comun::ErrSinFilas)) return Envuelta("leer zona del hogar", r.error());
  return comun::CargarZona(zona);
}

}  // namespace

absl::Time Cadencia::Siguiente(absl::Time t, absl::TimeZone zona) const {
  auto partes = zona.At(t);
  const absl::CivilSecond cs = partes.cs;
  absl::CivilSecond nuevo;
  if (Ancla) {
    // Abseil numera lunes 0 … domingo 6; aquí domingo es 0.
    int w = (static_cast<int>(absl::GetWeekday(absl::CivilDay(cs))) + 1) % 7;
    int dias = ((Dia - w) % 7 + 7) % 7;
    if (dias == 0) dias = 7;
    nuevo = absl::CivilSecond(cs.year(), cs.month(), cs.day() + dias, cs.hour(), cs.minute(), cs.second());
  } else {
    // El constructor civil normaliza el desborde: 31 de enero + 1 mes = 3 de marzo.
    nuevo = absl::CivilSecond(cs.year() + Anios, cs.month() + Meses, cs.day() + Dias, cs.hour(), cs.minute(),
                              cs.second());
  }
  return absl::FromCivil(nuevo, zona) + partes.subsecond;
}

Res<Cadencia> Parsear(std::string_view texto) {
  std::string limpio = comun::Minusculas(comun::RecortarEspacios(texto));
  std::string nombre;
  if (RE2::PartialMatch(limpio, patronAncla(), &nombre)) {
    Cadencia c;
    c.Ancla = true;
    c.Dia = diaDeSemana(nombre);
    return c;
  }
  auto iv = ParsearCadencia(texto);
  if (!iv) return Falla(iv.error());
  Cadencia c;
  c.Anios = iv->Anios;
  c.Meses = iv->Meses;
  c.Dias = iv->Dias;
  return c;
}

Res<Intervalo> ParsearCadencia(std::string_view texto) {
  std::string bajo = comun::Minusculas(texto);
  std::string digitos, unidad;
  if (!RE2::PartialMatch(bajo, patronIntervalo(), &digitos, &unidad)) {
    return Falla(comun::errorf("cadencia no reconocida: {}", comun::citar(texto)));
  }
  errno = 0;
  char* fin = nullptr;
  long long n = std::strtoll(digitos.c_str(), &fin, 10);
  auto invalida = [&] { return Falla(comun::errorf("cantidad inválida en cadencia {}", comun::citar(texto))); };
  if (errno == ERANGE || fin == digitos.c_str() || *fin != '\0' || n == 0) return invalida();
  // Más de mil años entre ocurrencias no es una cadencia: además, el siguiente eslabón
  // saldría del año 9999 y su inicio ya no se podría guardar como texto RFC 3339.
  Intervalo iv;
  if (unidad.starts_with("d")) {
    if (n > kMaxAnios * 366) return invalida();
    iv.Dias = n;
  } else if (unidad.starts_with("s")) {
    if (n > kMaxAnios * 53) return invalida();
    iv.Dias = n * 7;
  } else if (unidad.starts_with("m")) {
    if (n > kMaxAnios * 12) return invalida();
    iv.Meses = n;
  } else {
    if (n > kMaxAnios) return invalida();
    iv.Anios = n;
  }
  return iv;
}

// --- Completar, reabrir y eslabones ---

Res<ResultadoCompletar> Almacen::CompletarCon(const Ctx& ctx, const std::string& hogar, const std::string& id,
                                              const Cambios& c) {
  ResultadoCompletar out;
  auto r = conReintentoPorContencion(ctx, "completar", [&]() -> Res<void> {
    auto x = db_->Agrupar([&] { return completarConTx(ctx, hogar, id, c); });
    if (!x) return Falla(x.error());
    out = std::move(*x);
    return {};
  });
  if (!r) return Falla(r.error());
  return out;
}

Res<ResultadoDescompletar> Almacen::Descompletar(const Ctx& ctx, const std::string& hogar, const std::string& id,
                                                 const Cambios& c) {
  ResultadoDescompletar out;
  auto r = conReintentoPorContencion(ctx, "descompletar", [&]() -> Res<void> {
    auto x = db_->Agrupar([&] { return descompletarTx(ctx, hogar, id, c); });
    if (!x) return Falla(x.error());
    out = std::move(*x);
    return {};
  });
  if (!r) return Falla(r.error());
  return out;
}

Res<ResultadoCompletar> Almacen::completarConTx(const Ctx& ctx, const std::string& hogar, const std::string& id,
                                                const Cambios& c) {
  auto tx = db_->Comenzar(ctx);
  if (!tx) return Envuelta("iniciar transacción", tx.error());
  auto leido = obtenerCon(ctx, *tx, hogar, id);
  if (!leido) return Falla(leido.error());
  Item it = std::move(*leido);
  if (c.TieneCambios()) {
    auto cambiado = actualizarCon(ctx, *tx, hogar, id, c);
    if (!cambiado) return Falla(cambiado.error());
    it = std::move(*cambiado);
  }
  if (it.CompletadoEn) {
    // Ya hecho: no se siembra; se informa el eslabón vivo que haya.
    auto vivo = eslabonVivoCon(ctx, *tx, hogar, id);
    if (!vivo) return Falla(vivo.error());
    if (auto r = tx->Confirmar(); !r) return Envuelta("confirmar transacción", r.error());
    return ResultadoCompletar{std::move(it), std::move(*vivo), true};
  }
  Cambios completar;
  completar.Completar = true;
  auto hecho = actualizarCon(ctx, *tx, hogar, id, completar);
  if (!hecho) return Falla(hecho.error());
  it = std::move(*hecho);

  std::optional<Item> eslabon;
  if (it.Cadencia && it.CompletadoEn) {
    auto vivo = eslabonVivoCon(ctx, *tx, hogar, id);
    if (!vivo) return Falla(vivo.error());
    if (*vivo) {
      if (auto r = tx->Confirmar(); !r) return Envuelta("confirmar transacción", r.error());
      return ResultadoCompletar{std::move(it), std::move(*vivo), false};
    }
    // Una cadencia guardada que ya no se entiende no impide completar: solo no siembra.
    if (auto cad = Parsear(*it.Cadencia)) {
      auto zona = zonaDelHogarCon(ctx, *tx, hogar);
      if (!zona) return Falla(zona.error());
      absl::Time base = (cad->EsAncla() && it.Inicio) ? *it.Inicio : *it.CompletadoEn;
      Item nuevo;
      nuevo.HogarID = it.HogarID;
      nuevo.Titulo = it.Titulo;
      nuevo.Tipo = it.Tipo;
      nuevo.Lista = it.Lista;
      nuevo.CreadoPor = it.CreadoPor;
      // La tarea sigue siendo de quien la hacía, y lo que era de todo el día lo sigue siendo:
      // sin esto, desde la segunda semana el aviso le llega a toda la casa, a la hora 00:00.
      nuevo.AsignadoA = it.AsignadoA;
      nuevo.TodoElDia = it.TodoElDia;
      nuevo.Cadencia = it.Cadencia;
      nuevo.Inicio = cad->Siguiente(base, *zona);
      // Lo de todo el día empieza a las 00:00 de su día, aunque el intervalo cuente desde
      // la hora en que se completó.
      if (nuevo.TodoElDia) nuevo.Inicio = comun::InicioDelDia(comun::DiaLocal(*nuevo.Inicio, *zona), *zona);
      nuevo.Origen = "recurrencia";
      // La fecha de un evento repetido es solo una estimación hasta que alguien la confirme.
      nuevo.Estimado = it.Tipo == "evento";
      nuevo.GeneradoPor = it.ID;
      auto creado = crearCon(ctx, *tx, nuevo);
      if (!creado) return Envuelta("sembrar siguiente eslabón", creado.error());
      eslabon = std::move(*creado);
    }
  }
  if (auto r = tx->Confirmar(); !r) return Envuelta("confirmar transacción", r.error());
  return ResultadoCompletar{std::move(it), std::move(eslabon), false};
}

Res<ResultadoDescompletar> Almacen::descompletarTx(const Ctx& ctx, const std::string& hogar, const std::string& id,
                                                   const Cambios& c) {
  auto tx = db_->Comenzar(ctx);
  if (!tx) return Envuelta("iniciar transacción", tx.error());
  auto leido = obtenerCon(ctx, *tx, hogar, id);
  if (!leido) return Falla(leido.error());
  const bool estaba = leido->CompletadoEn.has_value();
  Cambios reabrir = c;
  reabrir.Completar = false;
  auto it = actualizarCon(ctx, *tx, hogar, id, reabrir);
  if (!it) return Falla(it.error());
  std::optional<Item> cerrado;
  if (estaba) {
    // El ítem reabierto vuelve a ser la próxima ocurrencia: su eslabón deja de estar vivo,
    // o una segunda completada sembraría otro.
    auto vivo = eslabonVivoCon(ctx, *tx, hogar, id);
    if (!vivo) return Falla(vivo.error());
    if (*vivo) {
      if (auto r = cerrarEslabonCon(ctx, *tx, hogar, (*vivo)->ID); !r) return Falla(r.error());
      cerrado = std::move(*vivo);
    }
  }
  if (auto r = tx->Confirmar(); !r) return Envuelta("confirmar transacción", r.error());
  return ResultadoDescompletar{std::move(*it), std::move(cerrado), !estaba};
}

Res<std::optional<Item>> Almacen::eslabonVivoCon(const Ctx& ctx, Ejecutor& ej, const std::string& hogar,
                                                 const std::string& padre) {
  static const std::string sql = std::string("SELECT ") + std::string(kColumnasItem) +
                                 " FROM item WHERE hogar_id = ? AND generado_por = ? AND origen = 'recurrencia'"
                                 " AND completado_en IS NULL";
  std::optional<Item> vivo;
  auto r = ej.ConsultarFila(ctx, sql, {hogar, padre}, [&](const Fila& f) -> Res<void> {
    auto it = escanear(f);
    if (!it) return Falla(it.error());
    vivo = std::move(*it);
    return {};
  });
  if (!r) {
    if (comun::es(r.error(), comun::ErrSinFilas)) return std::optional<Item>{};
    return Envuelta("buscar eslabón vivo", r.error());
  }
  return vivo;
}

Res<void> Almacen::cerrarEslabonCon(const Ctx& ctx, Ejecutor& ej, const std::string& hogar, const std::string& id) {
  auto r = ej.Ejecutar(ctx, "UPDATE item SET completado_en = ? WHERE hogar_id = ? AND id = ?",
                       {comun::TextoUTC(ahora()), hogar, id});
  if (!r) return Envuelta("cerrar eslabón", r.error());
  return {};
}

Res<void> Almacen::reabrirEslabonCon(const Ctx& ctx, Ejecutor& ej, const std::string& hogar, const std::string& id) {
  auto r = ej.Ejecutar(ctx, "UPDATE item SET completado_en = NULL WHERE hogar_id = ? AND id = ?", {hogar, id});
  if (!r) return Envuelta("reabrir eslabón", r.error());
  return {};
}

Res<void> Almacen::completarEslabonSembradoCon(const Ctx& ctx, Ejecutor& ej, const std::string& hogar,
                                               const std::string& padre) {
  auto vivo = eslabonVivoCon(ctx, ej, hogar, padre);
  if (!vivo) return Falla(vivo.error());
  if (!*vivo) return {};
  return cerrarEslabonCon(ctx, ej, hogar, (*vivo)->ID);
}

}  // namespace tuk::almacen
