// Los dibujos desde datos fijos: el PNG se lee de vuelta y se mira qué color hay donde
// debería estar cada cosa. Nada de comparar con una imagen guardada: las fuentes cambian
// de una máquina a otra.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <absl/time/civil_time.h>
#include <fmt/format.h>

#include <cstdlib>
#include <fstream>

#include "dibujo/dinero.h"
#include "dibujo/sueno.h"
#include "dibujo/png.h"
#include "presupuesto/presupuesto.h"

namespace tuk {
namespace {

using dibujo::Dibujo;
using testing::Contains;
using testing::HasSubstr;

constexpr uint32_t kNoche = 0x0072B2;
constexpr uint32_t kSiesta = 0xE69F00;
constexpr uint32_t kVerde = 0x009E73;
constexpr size_t kTopePNG = 200 * 1024;

std::string rato(absl::Duration d) {
  int64_t m = absl::ToInt64Minutes(d);
  return m % 60 == 0 ? fmt::format("{}h", m / 60) : fmt::format("{}h{:02d}", m / 60, m % 60);
}

absl::TimeZone zona(const char* nombre) {
  absl::TimeZone z;
  EXPECT_TRUE(absl::LoadTimeZone(nombre, &z)) << nombre;
  return z;
}

absl::Time local(absl::TimeZone z, int mes, int dia, int h, int m = 0) {
  return absl::FromCivil(absl::CivilMinute(2026, mes, dia, h, m), z);
}

// Con TUK_DIBUJOS=<carpeta> guarda el PNG para mirarlo.
void guardar(const Dibujo& d, const std::string& nombre) {
  if (const char* dir = std::getenv("TUK_DIBUJOS")) {
    std::ofstream(std::string(dir) + "/" + nombre, std::ios::binary) << d.PNG;
  }
}

// La x de un instante en una fila: desde el comienzo real del día, a escala de 24 horas.
double xDe(const Dibujo& d, absl::Time inicioDia, absl::Time t) {
  const auto& h = d.Zonas.at("horas");
  return h.x + absl::FDivDuration(t - inicioDia, absl::Hours(1)) / 24.0 * h.ancho;
}

double yMedio(const Dibujo& d, int fila) {
  const auto& f = d.Zonas.at(fmt::format("fila {}", fila));
  return f.y + f.alto / 2;
}

TEST(DibujoSueno, BarrasDondeVanYTotalesAlLado) {
  const absl::TimeZone sd = zona("America/Santo_Domingo");
  dibujo::DatosSueno datos{
      .Nombre = "Sofía",
      .Zona = sd,
      .Ahora = local(sd, 3, 14, 15),
      .Tramos = {{local(sd, 3, 13, 19, 30), local(sd, 3, 14, 6, 30)},  // noche que cruza la medianoche
                 {local(sd, 3, 14, 10), local(sd, 3, 14, 11, 30)},     // siesta
                 {local(sd, 3, 14, 13), local(sd, 3, 14, 15)}},        // sigue dormida: hasta ahora
      .Pie = {"Su ventana suele ser de 2h"},
      .Rato = rato};
  auto d = dibujo::Sueno(datos);
  ASSERT_TRUE(d) << d.error().Texto();
  guardar(*d, "sueno.png");
  prueba::PNGLeido img(d->PNG);
  ASSERT_TRUE(img.Valido());
  EXPECT_EQ(img.Ancho(), 1080);
  EXPECT_EQ(img.Alto(), d->Alto);
  EXPECT_LT(d->PNG.size(), kTopePNG);

  const absl::Time hoy = local(sd, 3, 14, 0), ayer = local(sd, 3, 13, 0);
  struct Caso {
    int fila;
    absl::Time dia;
    int h, m;
    std::optional<uint32_t> color;  // nullopt: ni noche ni siesta
  };
  const Caso casos[] = {
      {13, hoy, 3, 0, kNoche},  {13, hoy, 6, 15, kNoche}, {13, hoy, 6, 50, std::nullopt},
      {13, hoy, 10, 45, kSiesta}, {13, hoy, 12, 0, std::nullopt}, {13, hoy, 14, 30, kSiesta},
      {13, hoy, 16, 0, std::nullopt}, {12, ayer, 21, 0, kNoche}, {12, ayer, 19, 0, std::nullopt},
      {11, ayer - absl::Hours(24), 21, 0, std::nullopt},
  };
  for (const auto& c : casos) {
    uint32_t p = img.Pixel(xDe(*d, c.dia, c.dia + absl::Hours(c.h) + absl::Minutes(c.m)), yMedio(*d, c.fila));
    if (c.color) {
      EXPECT_EQ(p, *c.color) << "fila " << c.fila << " " << c.h << ":" << c.m;
    } else {
      EXPECT_NE(p, kNoche) << "fila " << c.fila << " " << c.h << ":" << c.m;
      EXPECT_NE(p, kSiesta) << "fila " << c.fila << " " << c.h << ":" << c.m;
    }
  }
  // Hoy: 6h30 de noche, 1h30 y 2h de siesta; ayer, 4h30 desde las 19:30.
  EXPECT_THAT(d->Textos, Contains("10h"));
  EXPECT_THAT(d->Textos, Contains("4h30"));
  EXPECT_THAT(d->Textos, Contains("hoy"));
  // El promedio solo cuenta los días enteros: ayer fue el primero apuntado (desde las 19:30,
  // sin su mañana) y hoy va a medias, así que todavía no hay promedio.
  EXPECT_THAT(d->Textos, testing::Not(Contains(testing::HasSubstr("Promedio"))));
  EXPECT_THAT(d->Textos, Contains("Su ventana suele ser de 2h"));
}

// Se empezó a apuntar el sábado 7 a las 14:00. Un día entero tiene la noche que acaba en su
// mañana y la suya: domingo (13h) y lunes (12h30). El sábado a medias (6h) y el martes, sin su
// noche, no cuentan.
TEST(DibujoSueno, PromedioSoloDeDiasEnteros) {
  const absl::TimeZone sd = zona("America/Santo_Domingo");
  const std::vector<dibujo::Tramo> tramos = {
      {local(sd, 3, 7, 14), local(sd, 3, 7, 15, 30)},   {local(sd, 3, 7, 19, 30), local(sd, 3, 8, 6, 30)},
      {local(sd, 3, 8, 12, 30), local(sd, 3, 8, 14, 30)}, {local(sd, 3, 8, 19, 30), local(sd, 3, 9, 6, 30)},
      {local(sd, 3, 9, 12, 30), local(sd, 3, 9, 14)},     {local(sd, 3, 9, 19, 30), local(sd, 3, 10, 6, 30)},
      {local(sd, 3, 10, 13), local(sd, 3, 10, 15)},
  };
  struct Caso {
    const char* que;
    absl::Time ahora;
    std::optional<absl::Duration> promedio;
  } casos[] = {
      {"el domingo: solo el sábado a medias", local(sd, 3, 8, 20), std::nullopt},
      {"el lunes: el domingo", local(sd, 3, 9, 10), absl::Hours(13)},
      {"el martes: domingo y lunes", local(sd, 3, 10, 16), absl::Hours(12) + absl::Minutes(45)},
      {"el miércoles: el martes no tiene su noche", local(sd, 3, 11, 16), absl::Hours(12) + absl::Minutes(45)},
  };
  for (const auto& c : casos) EXPECT_EQ(dibujo::PromedioDiario(tramos, sd, c.ahora), c.promedio) << c.que;
}

// La x de una hora de reloj (0 a 24) en las filas.
double xHora(const Dibujo& d, double hora) {
  const auto& h = d.Zonas.at("horas");
  return h.x + hora / 24.0 * h.ancho;
}

// El día que cambia la hora, las barras van donde marcaba el reloj y el total de la fila es
// lo dormido de verdad. En Nueva York el 8 de marzo de 2026 (23 horas) y el 1 de noviembre
// (25 horas): una noche de 00:00 a 04:00 de reloj son 3 y 5 horas reales, y la siesta de las
// 14:00 a las 15:00 va a las 14:00 aunque sean 15 (o 13) horas reales desde la medianoche.
TEST(DibujoSueno, DiaConCambioDeHoraPorLaHoraDelReloj) {
  const absl::TimeZone ny = zona("America/New_York");
  struct Caso {
    int mes, dia;
    const char* total;
  };
  for (const Caso& c : {Caso{3, 8, "4h"}, Caso{11, 1, "6h"}}) {
    SCOPED_TRACE(c.mes);
    dibujo::DatosSueno datos{.Nombre = "Luis",
                             .Zona = ny,
                             .Ahora = local(ny, c.mes, c.dia + 1, 12),
                             .Tramos = {{local(ny, c.mes, c.dia, 0), local(ny, c.mes, c.dia, 4)},
                                        {local(ny, c.mes, c.dia, 14), local(ny, c.mes, c.dia, 15)}},
                             .Pie = {},
                             .Rato = rato};
    auto d = dibujo::Sueno(datos);
    ASSERT_TRUE(d) << d.error().Texto();
    guardar(*d, fmt::format("sueno_dst_{}.png", c.mes));
    prueba::PNGLeido img(d->PNG);
    ASSERT_TRUE(img.Valido());
    const double y = yMedio(*d, 12);
    EXPECT_EQ(img.Pixel(xHora(*d, 3.8), y), kNoche);
    EXPECT_NE(img.Pixel(xHora(*d, 4.2), y), kNoche);
    EXPECT_EQ(img.Pixel(xHora(*d, 14.1), y), kSiesta);
    EXPECT_EQ(img.Pixel(xHora(*d, 14.9), y), kSiesta);
    EXPECT_NE(img.Pixel(xHora(*d, 13.9), y), kSiesta);
    EXPECT_NE(img.Pixel(xHora(*d, 15.1), y), kSiesta);
    // La fila del día raro ocupa las mismas 24 horas de reloj que las demás.
    EXPECT_DOUBLE_EQ(d->Zonas.at("fila 12").ancho, d->Zonas.at("fila 11").ancho);
    EXPECT_THAT(d->Textos, Contains(c.total));
  }
}

// Lo que ninguna letra instalada sabe dibujar (un emoji, con DejaVu) no sale como una caja, y
// un byte que no es UTF-8 sale como U+FFFD en vez de tumbar el dibujo.
TEST(DibujoSueno, NombresQueLaLetraNoTiene) {
  const absl::TimeZone sd = zona("America/Santo_Domingo");
  struct Caso {
    std::string nombre, titulo;
  };
  const Caso casos[] = {
      {"Sof\xffia", "Sueño de Sof\uFFFDia"},
      {"Sofía \U0001F319", "Sueño de Sofía "},
      // El unidor (U+200D) que queda no se ve: no tiene ancho ni caja.
      {"\U0001F468\u200D\U0001F467 Luis", "Sueño de \u200D Luis"},
  };
  for (const auto& c : casos) {
    dibujo::DatosSueno datos{.Nombre = c.nombre,
                             .Zona = sd,
                             .Ahora = local(sd, 3, 14, 15),
                             .Tramos = {{local(sd, 3, 14, 10), local(sd, 3, 14, 11)}},
                             .Pie = {"Sofía \U0001F319 lleva 4h despierta"},
                             .Rato = rato};
    auto d = dibujo::Sueno(datos);
    ASSERT_TRUE(d) << d.error().Texto();
    guardar(*d, "sueno_emoji.png");
    EXPECT_EQ(d->Textos.at(0), c.titulo);
    EXPECT_THAT(d->Textos, Contains("Sofía  lleva 4h despierta"));
    prueba::PNGLeido img(d->PNG);
    EXPECT_TRUE(img.Valido());
  }
}

// Un nombre enorme se acorta: la foto cabe en lo que Telegram acepta (ancho + alto ≤ 10000).
TEST(DibujoSueno, NombreEnormeNoEstiraLaFoto) {
  const absl::TimeZone sd = zona("America/Santo_Domingo");
  const std::string w(3990, 'W');
  dibujo::DatosSueno datos{.Nombre = w,
                           .Zona = sd,
                           .Ahora = local(sd, 3, 14, 15),
                           .Tramos = {{local(sd, 3, 14, 10), local(sd, 3, 14, 11)}},
                           .Pie = {w + " lleva 4h despierta"},
                           .Rato = rato};
  auto d = dibujo::Sueno(datos);
  ASSERT_TRUE(d) << d.error().Texto();
  EXPECT_LE(d->Ancho + d->Alto, 10000) << "Telegram no acepta la foto";
  EXPECT_EQ(d->Textos.at(0), "Sueño de " + std::string(39, 'W') + "\u2026");
}

TEST(DibujoSueno, NombreLargoBajaDeRenglonEnVezDeCortarse) {
  const absl::TimeZone sd = zona("America/Santo_Domingo");
  auto con = [&](std::string nombre) {
    dibujo::DatosSueno datos{.Nombre = std::move(nombre),
                             .Zona = sd,
                             .Ahora = local(sd, 3, 14, 15),
                             .Tramos = {{local(sd, 3, 14, 10), local(sd, 3, 14, 11)}},
                             .Pie = {},
                             .Rato = rato};
    return dibujo::Sueno(datos);
  };
  auto corto = con("Ana");
  auto largo = con("María de los Ángeles Altagracia Fernández de la Rosa y Rodríguez Peña");
  ASSERT_TRUE(corto && largo);
  EXPECT_GT(largo->Alto, corto->Alto);
  prueba::PNGLeido img(largo->PNG);
  EXPECT_TRUE(img.Valido());
  EXPECT_EQ(img.Alto(), largo->Alto);
}

TEST(DibujoSueno, NocheOSiesta) {
  const absl::TimeZone sd = zona("America/Santo_Domingo");
  struct Caso {
    int h1, m1, h2, m2;
    bool noche;
  };
  const Caso casos[] = {
      {19, 30, 23, 0, true}, {2, 0, 4, 0, true}, {13, 0, 14, 30, false}, {9, 0, 15, 0, true}, {17, 59, 18, 30, false},
  };
  for (const auto& c : casos) {
    dibujo::Tramo t{local(sd, 3, 1, c.h1, c.m1), local(sd, 3, 1, c.h2, c.m2)};
    EXPECT_EQ(dibujo::Nocturno(t, sd), c.noche) << c.h1 << ":" << c.m1;
  }
}

dibujo::DatosDinero datosDinero() {
  dibujo::DatosDinero d;
  d.Etiqueta = "Quincena del 1 al 15 de diciembre";
  d.Desde = absl::CivilDay(2026, 12, 1);
  d.Dias = 15;
  d.Hoy = 6;
  d.Bolsas = {{"Variables", 1000000, 1000000 - 170000, {120000, 0, 50000, 0, 0, 0, 0}}};
  d.Metas = {{"Fondo de emergencia", 150000, 300000, 25000, 6, false, false}};
  d.Monto = presupuesto::Escribir;
  return d;
}

TEST(DibujoDinero, LoQueQuedaEnGrandeYLaMetaAMedias) {
  auto d = dibujo::Dinero(datosDinero());
  ASSERT_TRUE(d) << d.error().Texto();
  guardar(*d, "dinero.png");
  prueba::PNGLeido img(d->PNG);
  ASSERT_TRUE(img.Valido());
  EXPECT_EQ(img.Ancho(), 1080);
  EXPECT_EQ(img.Alto(), d->Alto);
  EXPECT_LT(d->PNG.size(), kTopePNG);
  EXPECT_THAT(d->Textos, Contains("Quedan 8,300"));
  EXPECT_THAT(d->Textos, Contains("de 10,000 para el período"));
  EXPECT_THAT(d->Textos, Contains(HasSubstr("1,500 de 3,000")));
  EXPECT_THAT(d->Textos, Contains(HasSubstr("250 por período, 6 restantes")));
  EXPECT_THAT(d->Textos, Contains("hoy"));
  const auto& barra = d->Zonas.at("meta 0");
  EXPECT_EQ(img.Pixel(barra.x + barra.ancho * 0.25, barra.y + barra.alto / 2), kVerde);
  EXPECT_NE(img.Pixel(barra.x + barra.ancho * 0.75, barra.y + barra.alto / 2), kVerde);
}

TEST(DibujoDinero, GastadoAcumuladoSubeHastaHoyYNoMas) {
  auto datos = datosDinero();
  auto d = dibujo::Dinero(datos);
  ASSERT_TRUE(d);
  prueba::PNGLeido img(d->PNG);
  const auto& g = d->Zonas.at("grafico 0");
  // Escala: 1.1 veces el presupuesto arriba del todo.
  auto Y = [&](double c) { return g.y + g.alto - g.alto * c / (1000000 * 1.1); };
  auto X = [&](double dia) { return g.x + g.ancho * dia / datos.Dias; };
  constexpr uint32_t kGastado = 0xD55E00;
  // Tras el día 3 lleva 1,700: el escalón pasa por ahí a mitad del día 5.
  EXPECT_EQ(img.Pixel(X(4.5), Y(170000)), kGastado);
  // El primer día, 1,200.
  EXPECT_EQ(img.Pixel(X(0.5), Y(120000)), kGastado);
  // Pasado hoy no hay línea de gastado.
  EXPECT_NE(img.Pixel(X(10.5), Y(170000)), kGastado);
}

TEST(DibujoDinero, MontosEnormesYTePasasteNoRompen) {
  auto datos = datosDinero();
  datos.Bolsas = {{"Imprevistos con un nombre larguísimo que no cabe en un renglón de la foto", 99999999999999,
                   -12345678901, {99999999999999 + 12345678901}}};
  datos.Metas.push_back({"Casa", 0, 0, 0, 0, false, true});
  auto d = dibujo::Dinero(datos);
  ASSERT_TRUE(d) << d.error().Texto();
  guardar(*d, "dinero_grande.png");
  prueba::PNGLeido img(d->PNG);
  ASSERT_TRUE(img.Valido());
  EXPECT_THAT(d->Textos, Contains("Te pasaste 123,456,789.01"));
  EXPECT_THAT(d->Textos, Contains("999,999,999,999.99"));
  EXPECT_THAT(d->Textos, Contains(HasSubstr("(la fecha ya pasó)")));
  EXPECT_LT(d->PNG.size(), kTopePNG);
}

// Un gasto negativo de un día (no debería llegar) no saca la línea del gráfico: se pega al
// borde, y nada de lo gastado se dibuja debajo del eje.
TEST(DibujoDinero, MontosFueraDeLaEscalaQuedanEnElGrafico) {
  auto datos = datosDinero();
  datos.Bolsas[0].PorDia = {120000, -9000000000000000000, 50000, 0, 0, 0, 0};
  auto d = dibujo::Dinero(datos);
  ASSERT_TRUE(d) << d.error().Texto();
  guardar(*d, "dinero_negativo.png");
  prueba::PNGLeido img(d->PNG);
  ASSERT_TRUE(img.Valido());
  const auto& g = d->Zonas.at("grafico 0");
  constexpr uint32_t kGastado = 0xD55E00;
  for (double x = g.x; x < g.x + g.ancho; x += 2) {
    for (double y = g.y + g.alto + 5; y < g.y + g.alto + 30; y += 1) {
      ASSERT_NE(img.Pixel(x, y), kGastado) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace tuk
