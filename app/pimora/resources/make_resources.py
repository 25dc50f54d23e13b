#!/usr/bin/env python3
"""Writes Pimora's string tables (UTF-16LE with a byte-order mark) and its
button and bar images. Run it from this folder after changing a text; the
written files are kept in the repository so that the build needs no Python."""
import struct
import zlib

KEYS = ["cancel", "cancel_download_confirm", "could_not_connect_to_core", "could_not_monitor_item", "no",
        "prefix_error", "prefix_warning", "status_connecting", "status_paused", "status_unpacking", "yes",
        "state_pause", "state_resume", "status_decrypting", "status_downloading", "status_installing"]

EN = ["Cancel", "Are you sure you want to cancel the download?", "Could not connect to QV Core.",
      "Could not display patch download progress.", "No", "Error:", "Warning:", "Connecting", "Paused",
      "Unpacking %s", "Yes", "Pause", "Resume", "Unlocking %s", "Downloading %s", "Installing %s"]

TEXTS = {
    "en_US": EN,
    "en_GB": EN,
    "cs_CZ": ["Zrušit", "Opravdu chcete zrušit stahování?", "Nelze se připojit k QV Core.",
              "Průběh stahování opravy nelze zobrazit.", "Ne", "Chyba:", "Upozornění:", "Připojování",
              "Pozastaveno", "Rozbalování %s", "Ano", "Pozastavit", "Pokračovat", "Odemykání %s",
              "Stahování %s", "Instalace %s"],
    "da_DK": ["Annuller", "Er du sikker på, at du vil annullere overførslen?", "Kunne ikke oprette forbindelse til QV Core.",
              "Status for patchoverførslen kunne ikke vises.", "Nej", "Fejl:", "Advarsel:", "Opretter forbindelse",
              "Sat på pause", "Udpakker %s", "Ja", "Pause", "Genoptag", "Låser %s op", "Henter %s",
              "Installerer %s"],
    "de_DE": ["Abbrechen", "Möchtest du den Download wirklich abbrechen?", "Keine Verbindung zu QV Core möglich.",
              "Der Fortschritt des Patch-Downloads kann nicht angezeigt werden.", "Nein", "Fehler:", "Warnung:",
              "Verbindung wird hergestellt", "Angehalten", "%s wird entpackt", "Ja", "Anhalten", "Fortsetzen",
              "%s wird entsperrt", "%s wird heruntergeladen", "%s wird installiert"],
    "el_GR": ["Άκυρο", "Θέλετε σίγουρα να ακυρώσετε τη λήψη;", "Δεν ήταν δυνατή η σύνδεση στο QV Core.",
              "Δεν ήταν δυνατή η εμφάνιση της προόδου λήψης της ενημέρωσης.", "Όχι", "Σφάλμα:", "Προειδοποίηση:",
              "Σύνδεση", "Σε παύση", "Αποσυμπίεση %s", "Ναι", "Παύση", "Συνέχεια", "Ξεκλείδωμα %s", "Λήψη %s",
              "Εγκατάσταση %s"],
    "es_ES": ["Cancelar", "¿Seguro que quieres cancelar la descarga?", "No se ha podido conectar con QV Core.",
              "No se puede mostrar el progreso de la descarga del parche.", "No", "Error:", "Aviso:", "Conectando",
              "En pausa", "Descomprimiendo %s", "Sí", "Pausa", "Reanudar", "Desbloqueando %s", "Descargando %s",
              "Instalando %s"],
    "es_MX": ["Cancelar", "¿Seguro que deseas cancelar la descarga?", "No se pudo conectar con QV Core.",
              "No se puede mostrar el progreso de la descarga del parche.", "No", "Error:", "Advertencia:",
              "Conectando", "En pausa", "Descomprimiendo %s", "Sí", "Pausa", "Reanudar", "Desbloqueando %s",
              "Descargando %s", "Instalando %s"],
    "fi_FI": ["Peruuta", "Haluatko varmasti peruuttaa latauksen?", "Yhteyttä QV Coreen ei voitu muodostaa.",
              "Päivityksen latauksen edistymistä ei voi näyttää.", "Ei", "Virhe:", "Varoitus:", "Yhdistetään",
              "Keskeytetty", "Puretaan: %s", "Kyllä", "Keskeytä", "Jatka", "Avataan: %s", "Ladataan: %s",
              "Asennetaan: %s"],
    "fr_FR": ["Annuler", "Voulez-vous vraiment annuler le téléchargement ?", "Impossible de se connecter à QV Core.",
              "Impossible d'afficher la progression du téléchargement du correctif.", "Non", "Erreur :",
              "Avertissement :", "Connexion", "En pause", "Décompression de %s", "Oui", "Pause", "Reprendre",
              "Déverrouillage de %s", "Téléchargement de %s", "Installation de %s"],
    "hu_HU": ["Mégse", "Biztosan megszakítod a letöltést?", "Nem sikerült csatlakozni a QV Core-hoz.",
              "A javítócsomag letöltésének állapota nem jeleníthető meg.", "Nem", "Hiba:", "Figyelmeztetés:",
              "Csatlakozás", "Szüneteltetve", "Kicsomagolás: %s", "Igen", "Szünet", "Folytatás", "Feloldás: %s",
              "Letöltés: %s", "Telepítés: %s"],
    "it_IT": ["Annulla", "Vuoi davvero annullare il download?", "Impossibile connettersi a QV Core.",
              "Impossibile mostrare l'avanzamento del download della patch.", "No", "Errore:", "Attenzione:",
              "Connessione in corso", "In pausa", "Estrazione di %s", "Sì", "Pausa", "Riprendi",
              "Sblocco di %s", "Download di %s", "Installazione di %s"],
    "ja_JP": ["キャンセル", "ダウンロードをキャンセルしますか？", "QV Core に接続できませんでした。",
              "パッチのダウンロード状況を表示できません。", "いいえ", "エラー:", "警告:", "接続中", "一時停止中",
              "%s を展開中", "はい", "一時停止", "再開", "%s のロックを解除中", "%s をダウンロード中",
              "%s をインストール中"],
    "ko_KR": ["취소", "다운로드를 취소하시겠습니까?", "QV Core에 연결할 수 없습니다.",
              "패치 다운로드 진행 상황을 표시할 수 없습니다.", "아니요", "오류:", "경고:", "연결 중", "일시 정지됨",
              "%s 압축 해제 중", "예", "일시 정지", "계속", "%s 잠금 해제 중", "%s 다운로드 중", "%s 설치 중"],
    "nl_NL": ["Annuleren", "Weet je zeker dat je de download wilt annuleren?", "Kan geen verbinding maken met QV Core.",
              "De voortgang van de patchdownload kan niet worden weergegeven.", "Nee", "Fout:", "Waarschuwing:",
              "Verbinding maken", "Gepauzeerd", "%s uitpakken", "Ja", "Pauzeren", "Hervatten", "%s ontgrendelen",
              "%s downloaden", "%s installeren"],
    "no_NO": ["Avbryt", "Er du sikker på at du vil avbryte nedlastingen?", "Kunne ikke koble til QV Core.",
              "Kan ikke vise fremdriften for nedlastingen av oppdateringen.", "Nei", "Feil:", "Advarsel:",
              "Kobler til", "Satt på pause", "Pakker ut %s", "Ja", "Pause", "Fortsett", "Låser opp %s",
              "Laster ned %s", "Installerer %s"],
    "pl_PL": ["Anuluj", "Czy na pewno chcesz anulować pobieranie?", "Nie można połączyć się z QV Core.",
              "Nie można wyświetlić postępu pobierania poprawki.", "Nie", "Błąd:", "Ostrzeżenie:", "Łączenie",
              "Wstrzymano", "Rozpakowywanie: %s", "Tak", "Wstrzymaj", "Wznów", "Odblokowywanie: %s",
              "Pobieranie: %s", "Instalowanie: %s"],
    "pt_BR": ["Cancelar", "Tem certeza de que deseja cancelar o download?", "Não foi possível conectar ao QV Core.",
              "Não é possível exibir o progresso do download do patch.", "Não", "Erro:", "Aviso:", "Conectando",
              "Pausado", "Descompactando %s", "Sim", "Pausar", "Retomar", "Desbloqueando %s", "Baixando %s",
              "Instalando %s"],
    "pt_PT": ["Cancelar", "Tem a certeza de que pretende cancelar a transferência?", "Não foi possível ligar ao QV Core.",
              "Não é possível mostrar o progresso da transferência da atualização.", "Não", "Erro:", "Aviso:",
              "A ligar", "Em pausa", "A descompactar %s", "Sim", "Pausa", "Retomar", "A desbloquear %s",
              "A transferir %s", "A instalar %s"],
    "ru_RU": ["Отмена", "Вы действительно хотите отменить загрузку?", "Не удалось подключиться к QV Core.",
              "Не удается показать ход загрузки обновления.", "Нет", "Ошибка:", "Предупреждение:", "Подключение",
              "Приостановлено", "Распаковка: %s", "Да", "Пауза", "Продолжить", "Разблокировка: %s",
              "Загрузка: %s", "Установка: %s"],
    "sv_SE": ["Avbryt", "Vill du verkligen avbryta nedladdningen?", "Det gick inte att ansluta till QV Core.",
              "Det går inte att visa förloppet för nedladdningen av korrigeringen.", "Nej", "Fel:", "Varning:",
              "Ansluter", "Pausad", "Packar upp %s", "Ja", "Pausa", "Återuppta", "Låser upp %s", "Laddar ned %s",
              "Installerar %s"],
    "th_TH": ["ยกเลิก", "คุณแน่ใจหรือไม่ว่าต้องการยกเลิกการดาวน์โหลด", "ไม่สามารถเชื่อมต่อกับ QV Core ได้",
              "ไม่สามารถแสดงความคืบหน้าการดาวน์โหลดแพตช์ได้", "ไม่", "ข้อผิดพลาด:", "คำเตือน:", "กำลังเชื่อมต่อ",
              "หยุดชั่วคราว", "กำลังแตกไฟล์ %s", "ใช่", "หยุดชั่วคราว", "ดำเนินการต่อ", "กำลังปลดล็อก %s",
              "กำลังดาวน์โหลด %s", "กำลังติดตั้ง %s"],
    "zh_CN": ["取消", "确定要取消下载吗？", "无法连接到 QV Core。", "无法显示补丁下载进度。", "否", "错误：", "警告：",
              "正在连接", "已暂停", "正在解压 %s", "是", "暂停", "继续", "正在解锁 %s", "正在下载 %s", "正在安装 %s"],
    "zh_TW": ["取消", "確定要取消下載嗎？", "無法連線到 QV Core。", "無法顯示修補程式下載進度。", "否", "錯誤：", "警告：",
              "正在連線", "已暫停", "正在解壓縮 %s", "是", "暫停", "繼續", "正在解鎖 %s", "正在下載 %s", "正在安裝 %s"],
}


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def write_table(locale, texts):
    assert len(texts) == len(KEYS)
    for key, text in zip(KEYS, texts):
        if key.startswith("status_") and key not in ("status_connecting", "status_paused"):
            assert "%s" in text, (locale, key)
    lines = ['<?xml version="1.0" encoding="UTF-16"?>', '<locStrings locale="%s">' % locale]
    lines += ['  <locString Key="%s">%s</locString>' % (k, escape(t)) for k, t in zip(KEYS, texts)]
    lines.append("</locStrings>")
    data = "\r\n".join(lines) + "\r\n"
    with open("lang/ProgressStrings_%s.xml" % locale, "wb") as f:
        f.write(b"\xff\xfe" + data.encode("utf-16-le"))


def png(path, width, height, pixel):
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y, width, height)) for x in range(width))
                    for y in range(height))

    def chunk(kind, payload):
        return (struct.pack(">I", len(payload)) + kind + payload +
                struct.pack(">I", zlib.crc32(kind + payload) & 0xFFFFFFFF))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def button(top, bottom, border):
    def pixel(x, y, w, h):
        if x in (0, w - 1) or y in (0, h - 1):
            return border + (255,)
        t = y / (h - 1)
        return tuple(int(a + (b - a) * t) for a, b in zip(top, bottom)) + (255,)
    return pixel


def symbol(base, draw):
    def pixel(x, y, w, h):
        if draw(x, y, w, h):
            return (255, 255, 255, 255)
        return base(x, y, w, h)
    return pixel


def pause_bars(x, y, w, h):
    return 4 <= y <= h - 5 and (7 <= x <= 9 or 13 <= x <= 15)


def play_triangle(x, y, w, h):
    cy = (h - 1) / 2
    return 8 <= x <= 16 and abs(y - cy) <= (16 - x) * 0.6


if __name__ == "__main__":
    for locale, texts in TEXTS.items():
        write_table(locale, texts)
    green = ((157, 200, 120), (90, 150, 60), (60, 100, 40))
    hover = ((185, 225, 150), (110, 175, 80), (60, 100, 40))
    down = ((80, 135, 55), (120, 170, 90), (40, 80, 30))
    for suffix, colours in (("", green), ("_mouseover", hover), ("_mousedown", down)):
        png("button%s.png" % suffix, 15, 24, button(*colours))
        png("button_pause%s.png" % suffix, 23, 18, symbol(button(*colours), pause_bars))
        png("button_resume%s.png" % suffix, 23, 18, symbol(button(*colours), play_triangle))
    png("progress_bar.png", 96, 16, lambda x, y, w, h: (90 + y * 4, 170 + y * 3, 60 + y * 2, 255))
