/*
 * Turns a foreign-key failure from the database into a 404 the client can read. missingRowReply
 * first decides from the SQLSTATE and the table whether the error is of that kind, then takes the
 * text from missingRowMessage, which looks the constraint up in a fixed list. The client sees only
 * these fixed texts.
 */
#include "routing/missing_row.hpp"

#include <string>

#include "base/log.hpp"
#include "routing/reply.hpp"

namespace velmio {
namespace {

constexpr std::string_view kForeignKeyViolation = "23503";

// One text per kind of row a request can name.
constexpr std::string_view kUser = "Usuario nao encontrado.";
constexpr std::string_view kRide = "Corrida nao encontrada.";
constexpr std::string_view kBooking = "Reserva nao encontrada.";
constexpr std::string_view kVehicle = "Veiculo nao encontrado.";
constexpr std::string_view kLanguage = "Idioma nao encontrado.";
constexpr std::string_view kPartner = "Parceiro nao encontrado.";
constexpr std::string_view kPoint = "Ponto de recarga nao encontrado.";
constexpr std::string_view kCharger = "Carregador nao encontrado.";
constexpr std::string_view kCountry = "Pais nao encontrado.";
constexpr std::string_view kState = "Estado nao encontrado.";
constexpr std::string_view kAnyRow = "Registro relacionado nao encontrado.";

// Both views refer to string literals, which live as long as the program, so a message can be
// returned as a view.
struct ForeignKey {
  std::string_view constraint;  // "<table>_<column>_fkey", as the schema names them
  std::string_view message;
};

// Names must match exactly, case included; a constraint missing from the list still gets the
// general text. The two PaymentTxn rows name the role, which tells the client which of the two ids
// was wrong.
constexpr ForeignKey kForeignKeys[] = {
    {"Vehicle_driverId_fkey", kUser},
    {"Ride_driverId_fkey", kUser},
    {"Ride_vehicleId_fkey", kVehicle},
    {"Booking_rideId_fkey", kRide},
    {"Booking_passengerId_fkey", kUser},
    {"Notification_userId_fkey", kUser},
    {"NotificationTemplate_languageId_fkey", kLanguage},
    {"SafetyAlert_userId_fkey", kUser},
    {"ChatMessage_bookingId_fkey", kBooking},
    {"ChatMessage_senderId_fkey", kUser},
    {"UserPosition_userId_fkey", kUser},
    {"Rating_receiverId_fkey", kUser},
    {"Rating_giverId_fkey", kUser},
    {"Rating_rideId_fkey", kRide},
    {"PaymentTxn_payerId_fkey", "Pagador nao encontrado."},
    {"PaymentTxn_receiverId_fkey", "Recebedor nao encontrado."},
    {"Wallet_userId_fkey", kUser},
    {"PartnerProfile_userId_fkey", kUser},
    {"PartnerPoint_partnerProfileId_fkey", kPartner},
    {"Charger_pointId_fkey", kPoint},
    {"RechargeSession_chargerId_fkey", kCharger},
    {"State_countryId_fkey", kCountry},
    {"City_stateId_fkey", kState},
};

}  // namespace

std::string_view missingRowMessage(std::string_view constraint) {
  for (const ForeignKey& fk : kForeignKeys)
    if (fk.constraint == constraint) return fk.message;
  return kAnyRow;
}

// A Booking written with an unknown rideId reports table "Booking", equal to the caller's, and
// gives "Corrida nao encontrada.". Deleting a Ride that still has bookings also reports "Booking",
// but the caller passes "Ride", so the result is nullopt.
std::optional<Reply> missingRowReply(const db::Error& e, std::string_view table) {
  // A DELETE refused because other rows still reference its row reports the
  // referencing table, never the one the statement writes.
  if (e.sqlstate != kForeignKeyViolation || e.table != table) return std::nullopt;
  logLine("Referenced row not found, answered 404: " + e.text);
  return writeError(404, missingRowMessage(e.constraint));
}

}  // namespace velmio
