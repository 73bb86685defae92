// El recordador sobre las piezas de verdad: cada interfaz de recordatorio/recordatorio.h
// cumplida por el almacén, Telegram, el registro de sueño o el repositorio de tasas.
#pragma once

#include <memory>
#include <string>

#include "almacen/almacen.h"
#include "cambio/cambio.h"
#include "comun/http.h"
#include "recordatorio/recordatorio.h"
#include "sueno/sueno.h"
#include "telegram/telegram.h"

namespace tuk::arranque {

std::shared_ptr<recordatorio::Almacen> AlmacenDelRecordador(std::shared_ptr<almacen::Almacen> al);

// El cliente de Telegram como mensajero. Sus errores se leen con telegram::FallaAPIDe.
std::shared_ptr<recordatorio::Mensajero> MensajeroDeTelegram(std::shared_ptr<telegram::Cliente> cli);

std::shared_ptr<recordatorio::Suenos> SuenosDelRegistro(std::shared_ptr<sueno::Repo> repo);

// Las tasas del servicio en `base` (ya terminada en "/v6/latest/", ver
// cambio::BaseDelEntorno), guardadas en `repo`. `cliente` vacío: comun::http::Hacer.
std::shared_ptr<recordatorio::Tasas> TasasDelServicio(std::shared_ptr<cambio::Repo> repo, std::string base,
                                                      comun::http::HacerHTTP cliente = {});

}  // namespace tuk::arranque
