/*
 * Builds the user-facing explanation and an errno suffix for failures to open a serial port, local
 * or networked. PosixErrorText maps device errors to text; for permission errors, PermissionAdvice
 * chooses its advice from the device's group, the groups this process runs with, and the user's
 * groups in the account files. PosixNetErrorText looks the code up in a table of server failures
 * and otherwise falls back to the system's message. For EINVAL it parses the port name to tell a
 * malformed name from line settings that RFC 2217 cannot carry.
 */
#include "serial/platform/posix/PosixErrorText.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "serial/platform/VisibleText.h"
#include "serial/platform/net/NetPortName.h"

namespace {

std::string UserName() {
  // Tries the effective uid's account name, then the USER variable. As a last resort it gives the
  // literal $USER, which a shell still expands inside the suggested usermod command.
  if (const passwd* entry = getpwuid(geteuid())) return entry->pw_name;
  if (const char* user = getenv("USER")) return user;
  return "$USER";
}

// The groups the user belongs to as the system's account files say, which a new login takes up.
bool ConfiguredMember(const std::string& user, gid_t group) {
  const passwd* entry = getpwnam(user.c_str());
  if (!entry) return false;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // With more than 64 groups, getgrouplist returns -1 and sets count to the number needed; the
  // list is resized to that and tried once more.
  if (getgrouplist(user.c_str(), entry->pw_gid, groups.data(), &count) < 0) {
    groups.resize(size_t(count));
    if (getgrouplist(user.c_str(), entry->pw_gid, groups.data(), &count) < 0) return false;
  }
  // Shrinks the list to the entries actually filled.
  groups.resize(size_t(count));
  return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// The groups this process runs with, fixed at login.
bool CurrentMember(gid_t group) {
  // The effective group is checked on its own, because getgroups need not include it.
  if (getegid() == group) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int got = getgroups(count, groups.data());
  // Only the first got entries are searched, since got may be smaller than count.
  return got > 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

std::string Quoted(const std::string& text) { return "«" + text + "»"; }

// "(errno: 13, EACCES)": the number as the system has it, after the code's own text.
std::string ErrnoSuffix(int error) {
  // strerrorname_np gives null for numbers it does not know; the suffix then shows the number
  // alone.
  const char* symbol = strerrorname_np(error);
  return " (errno: " + std::to_string(error) + (symbol ? std::string(", ") + symbol : "") + ")";
}

std::string SystemWords(int error) { return "системная ошибка «" + std::system_category().message(error) + "»"; }

}  // namespace

std::string PermissionAdvice(const std::string& devicePath) {
  const std::string user = UserName();
  struct stat st {};
  // owner is null when stat or the group lookup fails; gid 0 is the root group.
  const group* owner = ::stat(devicePath.c_str(), &st) == 0 ? getgrgid(st.st_gid) : nullptr;
  if (!owner || st.st_gid == 0) {
    // Only the administrator's group may use it: joining that group is no advice to give.
    return "Устройство доступно только администратору. Попросите администратора передать его группе "
           "«dialout»\r\n(правилом udev), затем добавьте в неё своего пользователя командой\r\n"
           "sudo usermod -aG dialout " + user + "\r\nи войдите в систему заново.";
  }
  const std::string name = owner->gr_name;
  // The checks go in order. Already in the group now means the device's mode bits are the problem.
  // In the group only in the account files means a new login is needed. Otherwise the advice is to
  // run usermod.
  if (CurrentMember(st.st_gid))
    return "Устройство принадлежит группе " + Quoted(name) +
           ", в которой вы уже состоите, но права устройства не дают этой группе доступа.\r\n"
           "Проверьте их командой ls -l " + devicePath + ".";
  if (ConfiguredMember(user, st.st_gid))
    return "Пользователь " + user + " уже добавлен в группу " + Quoted(name) +
           ", но права вступят в силу только после нового входа.\r\nВыйдите из системы и войдите заново.";
  return "Устройство принадлежит группе " + Quoted(name) + ". Добавьте в неё своего пользователя командой\r\n"
         "sudo usermod -aG " + name + " " + user + "\r\nи войдите в систему заново.";
}

TSystemErrorText PosixErrorText(const std::string& portName, const std::string& devicePath, int error) {
  TSystemErrorText text;
  text.Suffix = ErrnoSuffix(error);

  // An empty devicePath means the port name led to no device.
  if (devicePath.empty()) {
    text.Explanation = "Порт " + VisibleText(portName) + ": такого порта нет. Имя порта — COM1…COM256 или путь к "
                       "устройству,\r\nнапример /dev/ttyUSB0.";
    return text;
  }
  const std::string port = "Порт " + VisibleText(portName) +
                           (devicePath != portName ? " (" + VisibleText(devicePath) + ")" : std::string());
  switch (error) {
    case EACCES:
    case EPERM:
      text.Explanation = port + ": нет прав на доступ к устройству.\r\n" + PermissionAdvice(devicePath);
      break;
    case ENOENT:
      text.Explanation = port + ": устройство не найдено. Проверьте, подключён ли адаптер,\r\n"
                                "или выберите другой порт: «Общие настройки» → «Выбор Com-порта».";
      break;
    case EBUSY:
      text.Explanation = port + " уже открыт другой программой. Закройте её и попробуйте снова.";
      break;
    case EIO:
      text.Explanation = port + ": ошибка ввода-вывода. Устройство отключено или неисправно:\r\n"
                                "адаптер вынут из компьютера или другой конец линии закрыт.";
      break;
    case ENXIO:
    case ENODEV:
      text.Explanation = port + ": устройства нет — адаптер отключён или не работает.";
      break;
    case ENOTTY:
    case EISDIR:
      text.Explanation = port + ": это не последовательный порт.";
      break;
    case EINVAL:
      text.Explanation = port + ": устройство не принимает нужные настройки линии.";
      break;
    case ENAMETOOLONG:
    case ENOTDIR:
    case ELOOP:
      text.Explanation = port + ": путь к устройству задан неверно.";
      break;
    default:
      // Any other errno gets the system's own message.
      text.Explanation = port + ": " + SystemWords(error) + ".";
      break;
  }
  return text;
}

namespace {
// What a failure of a serial device server means, after "Сервер порта NAME".
struct TServerFailure {
  int Error;
  const char* Says;
};
const char* const Unreachable = " недоступен по сети. Проверьте адрес и подключение к сети.";
const char* const Broken = " разорвал соединение.";
// The first entry with the matching code wins; several codes share the Unreachable and Broken
// texts.
const TServerFailure ServerFailures[] = {
    {ECONNREFUSED, " отказал в соединении.\r\nПроверьте адрес, номер порта TCP и что служба сервера запущена."},
    {ETIMEDOUT, " не ответил вовремя.\r\nПроверьте адрес, сеть и питание сервера."},
    {EHOSTUNREACH, Unreachable},
    {ENETUNREACH, Unreachable},
    {ENETDOWN, Unreachable},
    {ENXIO, ": такого адреса в сети нет. Проверьте имя сервера."},
    {ECONNRESET, Broken},
    {EPIPE, Broken},
    {EIO, Broken},
    {EOPNOTSUPP, " не даёт менять настройки линии (RFC 2217).\r\n"
                 "Включите это на сервере или задайте на нём 38400 8N1 сами и подключайтесь по tcp://."},
    {EREMOTEIO, " не установил нужные настройки линии: его порт работает с другими.\r\n"
                "Проверьте настройки порта на сервере."},
    {EPROTO, " без конца шлёт служебные команды Telnet, и соединение закрыто.\r\nПроверьте сервер и его настройки."},
    {ENOBUFS, " перестал принимать то, что ему посылает программа, и соединение закрыто.\r\nПроверьте сервер."},
};
}  // namespace

TSystemErrorText PosixNetErrorText(const std::string& portName, int error) {
  TSystemErrorText text;
  text.Suffix = ErrnoSuffix(error);
  const std::string shown = VisibleText(portName);
  for (const TServerFailure& failure : ServerFailures)
    if (failure.Error == error) {
      text.Explanation = "Сервер порта " + shown + failure.Says;
      return text;
    }
  // Codes outside the table other than EINVAL get the system's message; only EINVAL is split
  // further below.
  if (error != EINVAL) {
    text.Explanation = "Порт " + shown + ": " + SystemWords(error) + ".";
    return text;
  }
  TNetAddress address;
  std::string problem;
  // If the name parses, the fault lies in the settings asked for; if not, problem gives the
  // reason, and the expected name forms are appended.
  if (ParseNetPortName(portName, address, &problem)) {
    // A well-formed name: the settings asked for are what the option cannot carry.
    text.Explanation = "Порт " + shown + ": такие настройки линии серверу порта не передать, RFC 2217 их не знает.";
  } else {
    text.Explanation = "Порт " + shown + ": имя задано неверно: " + problem +
                       ".\r\nИмя сервера порта — tcp://АДРЕС:ПОРТ или rfc2217://АДРЕС:ПОРТ.";
  }
  return text;
}
