// La recepción (`bot::Bot`) sobre las piezas de verdad: cada interfaz de
// bot/colaboradores.h cumplida por el almacén, los perfiles, el libro de uso o los secretos
// de los calendarios.
#pragma once

#include <memory>
#include <string>

#include "almacen/almacen.h"
#include "bot/colaboradores.h"
#include "comun/db.h"
#include "perfil/perfil.h"
#include "sueno/sueno.h"
#include "telegram/telegram.h"
#include "uso/uso.h"
#include "voz/voz.h"

namespace tuk::arranque {

// El padrón sobre el almacén de verdad.
std::shared_ptr<bot::Padron> PadronDeAlmacen(std::shared_ptr<almacen::Almacen> al);

// /perfil sobre el repositorio de perfiles de verdad.
std::shared_ptr<bot::LectorPerfiles> PerfilesDeRepo(perfil::Repo repo);

// /gasto sobre el libro de uso del modelo de verdad.
std::shared_ptr<bot::LectorGastos> GastosDeContador(std::shared_ptr<const uso::Contador> c);

// /calendario sobre los secretos de la base, con la dirección pública que dio el operador.
// Sin ella, nullptr: /calendario lo dice y no crea nada.
std::shared_ptr<bot::Calendarios> CalendariosDeSecretos(std::shared_ptr<comun::Db> db, std::string urlPublica);

// Invitaciones, roles y respuestas a desconocidos sobre la base de verdad.
std::shared_ptr<bot::Porteria> PorteriaDeBase(std::shared_ptr<comun::Db> db, std::shared_ptr<almacen::Almacen> al);

// /sueno sobre el registro de sueño de verdad.
std::shared_ptr<bot::LectorSueno> SuenoDeRepo(std::shared_ptr<sueno::Repo> repo);

// Las notas de voz por el servicio de voz del operador, anotadas en el libro de uso.
std::shared_ptr<bot::Oido> OidoDeServicio(std::shared_ptr<const voz::Cliente> cli,
                                          std::shared_ptr<const uso::Contador> libro);

// Lo que la recepción manda aparte, por el cliente de Telegram (y su limitador).
std::shared_ptr<bot::Cartero> CarteroDeTelegram(std::shared_ptr<telegram::Cliente> cli);

}  // namespace tuk::arranque
