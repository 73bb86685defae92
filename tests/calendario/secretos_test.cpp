#include "calendario/secretos.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "calendario/hogar.h"

namespace tuk::calendario::prueba {
namespace {

TEST(Secretos, NuevosTienenLaFormaYNoSeRepiten) {
  std::set<std::string> vistos;
  for (int i = 0; i < 500; ++i) {
    std::string s = ok(NuevoSecreto());
    EXPECT_EQ(s.size(), kLargoSecreto);
    EXPECT_TRUE(FormaDeSecreto(s)) << s;
    EXPECT_EQ(s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    vistos.insert(s);
  }
  EXPECT_EQ(vistos.size(), 500u);
  EXPECT_GE(kBytesSecreto * 8, 128u);
}

TEST(Secretos, FormaDeSecreto) {
  struct Caso {
    std::string s;
    bool ok;
  } casos[] = {
      {std::string(32, 'a'), true},        {"AZaz09-_AZaz09-_AZaz09-_AZaz09-_", true},
      {std::string(31, 'a'), false},       {std::string(33, 'a'), false},
      {std::string(31, 'a') + "+", false}, {std::string(31, 'a') + "/", false},
      {std::string(31, 'a') + "=", false}, {std::string(31, 'a') + ".", false},
      {std::string(30, 'a') + "ñ", false}, {"", false},
  };
  for (const auto& c : casos) EXPECT_EQ(FormaDeSecreto(c.s), c.ok) << c.s;
}

TEST(Secretos, HashEsSHA256EnHexadecimal) {
  EXPECT_EQ(HashDe("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(HashDe(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Todos los bytes del archivo de la base y de su WAL.
std::string bytesDeLaBase(const std::string& ruta) {
  std::string out;
  for (const auto& r : {ruta, ruta + "-wal"}) {
    std::ifstream f(r, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    out += ss.str();
  }
  return out;
}

TEST_F(HogarChico, EmitirUnaVezBuscarYRotar) {
  Secretos sec(db_);
  auto s = ok(sec.Emitir(ctx_, maribel_));
  ASSERT_TRUE(s);
  ok(sec.Entregado(ctx_, maribel_, *s));
  EXPECT_EQ(ok(sec.Emitir(ctx_, maribel_)), std::nullopt) << "el segundo pedido no puede volver a mostrarlo";

  auto quien = ok(sec.Buscar(ctx_, *s));
  ASSERT_TRUE(quien);
  EXPECT_EQ(quien->PersonaID, maribel_);
  EXPECT_EQ(quien->Nombre, "Maribel");
  EXPECT_EQ(quien->HogarID, hogar_);
  EXPECT_EQ(quien->Hogar, "Casa Peña");
  EXPECT_EQ(quien->Zona, "America/Santo_Domingo");
  EXPECT_GT(quien->Escrituras, 0);
  EXPECT_TRUE(quien->EscritoEn);

  // En la base está el hash y nunca el secreto.
  EXPECT_EQ(ok(db_->Entero(ctx_, "SELECT COUNT(*) FROM calendario WHERE persona_id = ? AND hash = ?",
                           {maribel_, HashDe(*s)})),
            1);
  ok(db_->Ejecutar(ctx_, "PRAGMA wal_checkpoint(FULL)"));
  EXPECT_EQ(bytesDeLaBase(dir_.Archivo("t.db")).find(*s), std::string::npos);

  auto zoe = ok(sec.Emitir(ctx_, zoe_));
  ASSERT_TRUE(zoe);
  EXPECT_EQ(ok(sec.Buscar(ctx_, *zoe))->HogarID, otro_) << "cada secreto lleva a su hogar";

  auto nuevo = ok(sec.Rotar(ctx_, maribel_));
  EXPECT_NE(nuevo, *s);
  EXPECT_EQ(ok(sec.Buscar(ctx_, *s)), std::nullopt) << "el de antes muere al rotar";
  EXPECT_EQ(ok(sec.Buscar(ctx_, nuevo))->PersonaID, maribel_);
  ok(sec.Entregado(ctx_, maribel_, nuevo));
  EXPECT_EQ(ok(sec.Emitir(ctx_, maribel_)), std::nullopt);
  EXPECT_EQ(ok(db_->Entero(ctx_, "SELECT COUNT(*) FROM calendario WHERE persona_id = ?", {maribel_})), 1);

  // Rotar sin secreto previo crea el primero.
  auto deTeo = ok(sec.Rotar(ctx_, teo_));
  EXPECT_EQ(ok(sec.Buscar(ctx_, deTeo))->PersonaID, teo_);

  for (const std::string& malo : {std::string(32, 'A'), std::string("corto"), *s + "x", std::string()}) {
    EXPECT_EQ(ok(sec.Buscar(ctx_, malo)), std::nullopt) << malo;
  }
}

// Un secreto que no llegó a su dueño nadie lo vio: el próximo pedido hace otro en vez de
// contestar que ya se mandó. Uno entregado no se toca, y la marca de uno viejo no entrega al
// que lo reemplazó.
TEST_F(HogarChico, ElQueNoSeEntregoSeReemplaza) {
  Secretos sec(db_);
  auto perdido = ok(sec.Emitir(ctx_, maribel_));
  ASSERT_TRUE(perdido);
  auto otro = ok(sec.Emitir(ctx_, maribel_));
  ASSERT_TRUE(otro) << "el primero nunca salió: se hace otro";
  EXPECT_NE(*otro, *perdido);
  EXPECT_EQ(ok(sec.Buscar(ctx_, *perdido)), std::nullopt) << "y el que no salió deja de servir";
  EXPECT_EQ(ok(sec.Buscar(ctx_, *otro))->PersonaID, maribel_);

  ok(sec.Entregado(ctx_, maribel_, *otro));
  EXPECT_EQ(ok(sec.Emitir(ctx_, maribel_)), std::nullopt);
  EXPECT_EQ(ok(sec.Buscar(ctx_, *otro))->PersonaID, maribel_);

  // Rotado y sin entregar: la marca del de antes no cuenta para el nuevo.
  auto rotado = ok(sec.Rotar(ctx_, maribel_));
  ok(sec.Entregado(ctx_, maribel_, *otro));
  auto tras = ok(sec.Emitir(ctx_, maribel_));
  ASSERT_TRUE(tras);
  EXPECT_EQ(ok(sec.Buscar(ctx_, rotado)), std::nullopt);
  // La marca es de la persona: el secreto de otra no la entrega.
  ok(sec.Entregado(ctx_, teo_, *tras));
  EXPECT_TRUE(ok(sec.Emitir(ctx_, maribel_)));
  EXPECT_EQ(ok(db_->Entero(ctx_, "SELECT COUNT(*) FROM calendario WHERE persona_id = ?", {maribel_})), 1);

  // Los secretos que ya existían antes de llevar la cuenta se dieron por entregados.
  ok(db_->Ejecutar(ctx_, "INSERT INTO calendario (persona_id, hash, creado_en) VALUES (?, ?, ?)",
                   {teo_, HashDe("viejo"), "2026-01-01T00:00:00Z"}));
  EXPECT_EQ(ok(sec.Emitir(ctx_, teo_)), std::nullopt);
}

}  // namespace
}  // namespace tuk::calendario::prueba
