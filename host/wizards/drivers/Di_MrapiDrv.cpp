/*
 * Lists the installed channel drivers in a modal tree dialog, with the version strings of each
 * driver's library file as child rows. ShowChannelDriversDialog discovers the drivers, adds one
 * top-level row per entry of the engine's driver list and then runs the dialog. The version
 * strings come from parsing the library as an ELF file: its section table is walked until a note
 * section yields the build's note, whose key and value pairs are then put in table order. The
 * hidden third column carries the driver id from AddDriverRow to the about action. A static
 * initialiser registers the dialog as an entry point.
 */
#include "host/wizards/drivers/Di_MrapiDrv.h"

#include "host/engine/drivers/Un_MrapiDriversManagement.h"
#include "host/engine/drivers/Un_MrapiFunctions.h"
#include "host/ui/program/Fo_Program.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "platform/Pl_Library.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>

namespace wizards {

namespace {

constexpr const char* kClassName = "TDiMrapiDrv";

// key is compared exactly, case included, with the text in the note; caption is what the dialog
// shows for it.
struct TVersionKey {
    const char* key;
    const char* caption;
};
// The order here is the order of the version rows. A key of the note that is not in this table is
// not shown.
constexpr std::array<TVersionKey, 10> kVersionKeys{{
    {"CompanyName", "Company name"},
    {"FileDescription", "File description"},
    {"FileVersion", "File version"},
    {"InternalName", "Internal name"},
    {"LegalCopyright", "Legal copyright"},
    {"LegalTrademarks", "Legal trademarks"},
    {"OriginalFileName", "Original file name"},
    {"ProductName", "Product name"},
    {"ProductVersion", "Product version"},
    {"Comments", "Comments"},
}};

// The note the build writes: owner "Vantor", type 1.
constexpr char kNoteOwner[] = "Vantor";
constexpr std::uint32_t kNoteType = 1;
// The ELF section type SHT_NOTE. Sections are picked by this type, not by their name.
constexpr std::uint32_t kShtNote = 7;
// Larger tables or notes than these are not what the build writes: such a
// file is taken as damaged rather than read into memory.
constexpr std::uint64_t kMaxSections = 65535;
// That is 1048576 bytes. A note section above it is passed over and the search goes on, while a
// section count above kMaxSections ends the search at once.
constexpr std::uint64_t kMaxNoteSection = 1 << 20;

// Bounds-checked reads of a file whose layout comes from the file itself:
// every offset and size is checked against the file's length first.
class TElfFile {
public:
    // If the file cannot be opened or measured, size_ stays 0 and every later Read of one byte or
    // more returns nullopt, so callers need no separate open check.
    explicit TElfFile(const std::filesystem::path& file) : in_(file, std::ios::binary) {
        if (!in_) return;
        in_.seekg(0, std::ios::end);
        const auto end = in_.tellg();
        if (end > 0) size_ = static_cast<std::uint64_t>(end);
    }
    std::uint64_t Size() const { return size_; }

    std::optional<std::vector<unsigned char>> Read(std::uint64_t offset, std::uint64_t length) {
        // The offset is tested first so that the subtraction cannot wrap, and offset + length is
        // never formed because it could overflow. With a size of 100, offset 90 and length 20, 20
        // > 10 refuses the read.
        if (offset > size_ || length > size_ - offset) return std::nullopt;
        std::vector<unsigned char> bytes(static_cast<std::size_t>(length));
        // A failed earlier read leaves error bits set, and seekg would then do nothing.
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        // A zero length gives an empty vector, which is a success and not the same as nullopt.
        if (length > 0 && !in_.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length)))
            return std::nullopt;
        return bytes;
    }

private:
    std::ifstream in_;
    std::uint64_t size_ = 0;
};

// Integers of the file's byte order; the caller has checked the bounds.
struct TByteOrder {
    bool big = false;
    // Each byte is shifted to its place, so the result does not depend on the host's own byte
    // order. The bytes 01 02 with width 2 give 0x0201 in little-endian order and 0x0102 in
    // big-endian order. width may be at most 8.
    std::uint64_t Get(const unsigned char* p, int width) const {
        std::uint64_t v = 0;
        for (int i = 0; i < width; ++i) {
            const int shift = big ? (width - 1 - i) * 8 : i * 8;
            v |= static_cast<std::uint64_t>(p[i]) << shift;
        }
        return v;
    }
};

// The three fields of a section header that the note search needs, widened to hold both the 32-bit
// and the 64-bit layout.
struct TSection {
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// The desc of our note in one note section's bytes, if it holds it.
std::optional<std::vector<unsigned char>> FindNote(const std::vector<unsigned char>& bytes, TByteOrder order) {
    std::uint64_t pos = 0;
    const std::uint64_t size = bytes.size();
    // Rounds up to a multiple of 4, the padding of names and descs: 7 becomes 8, and 8 stays 8.
    // The arguments come from 4-byte fields, so the addition cannot overflow in 64 bits.
    const auto align4 = [](std::uint64_t v) { return (v + 3) & ~std::uint64_t{3}; };
    // pos never passes size, which keeps this unsigned subtraction from wrapping; each advance
    // below is checked or clamped for that reason. Twelve bytes are the three 4-byte fields in
    // front of every note.
    while (size - pos >= 12) {
        const std::uint64_t nameSize = order.Get(&bytes[pos], 4);
        const std::uint64_t descSize = order.Get(&bytes[pos + 4], 4);
        const std::uint64_t type = order.Get(&bytes[pos + 8], 4);
        pos += 12;
        if (align4(nameSize) > size - pos) return std::nullopt;
        const std::uint64_t namePos = pos;
        pos += align4(nameSize);
        // A last desc without its padding is accepted. With 10 bytes left and a descSize of 10,
        // the padded size 12 does not fit but the 10 bytes do; the advance below is then clamped
        // to 10.
        if (align4(descSize) > size - pos && descSize > size - pos) return std::nullopt;
        const std::uint64_t descPos = pos;
        pos += std::min(align4(descSize), size - pos);
        // sizeof counts the terminating NUL, as the name size in a note does, so "Vantor" must
        // come with size 7. The size test comes before memcmp, so the compared bytes are known to
        // lie inside the buffer.
        if (type == kNoteType && nameSize == sizeof kNoteOwner &&
            std::memcmp(&bytes[namePos], kNoteOwner, sizeof kNoteOwner) == 0)
            return std::vector<unsigned char>(bytes.begin() + static_cast<std::ptrdiff_t>(descPos),
                                              bytes.begin() + static_cast<std::ptrdiff_t>(descPos + descSize));
    }
    return std::nullopt;
}

// Reads the identification, the header and then the section table, and returns the first matching
// note. The 32-bit and 64-bit layouts differ only in offsets and field widths, chosen through
// wide; nullopt stands for every kind of failure as well as for no note.
std::optional<std::vector<unsigned char>> ReadVersionNote(const std::filesystem::path& path) {
    TElfFile file(path);
    const auto ident = file.Read(0, 16);
    // The literal is split because E is a hex digit: written in one piece, the escape would
    // swallow it.
    if (!ident || std::memcmp(ident->data(), "\x7f" "ELF", 4) != 0) return std::nullopt;
    // Byte 4 is the class (1 for 32-bit, 2 for 64-bit) and byte 5 the data encoding (1 for
    // little-endian, 2 for big-endian). Everything after this depends on both, so other values end
    // the search.
    const unsigned char elfClass = (*ident)[4], data = (*ident)[5];
    if ((elfClass != 1 && elfClass != 2) || (data != 1 && data != 2)) return std::nullopt;
    const bool wide = elfClass == 2;
    const TByteOrder order{data == 2};
    const auto header = file.Read(0, wide ? 64 : 52);
    if (!header) return std::nullopt;
    const unsigned char* h = header->data();
    const std::uint64_t shoff = wide ? order.Get(h + 0x28, 8) : order.Get(h + 0x20, 4);
    const std::uint64_t shentsize = order.Get(h + (wide ? 0x3A : 0x2E), 2);
    std::uint64_t shnum = order.Get(h + (wide ? 0x3C : 0x30), 2);
    const std::uint64_t minEntry = wide ? 64 : 40;
    // An offset of 0 means that the file has no section table. The entry size test also rules out
    // 0, by which the section lambda divides.
    if (shoff == 0 || shentsize < minEntry) return std::nullopt;

    const auto section = [&](std::uint64_t index) -> std::optional<TSection> {
        // Limits index before it is multiplied, so the product cannot wrap; the min does the same
        // for the subtraction when shoff lies past the end. With a size of 1000, shoff 800 and
        // 64-byte entries the limit is 3, and Read then refuses entry 3, since only 8 bytes remain
        // at 992.
        if (index > (file.Size() - std::min(shoff, file.Size())) / shentsize) return std::nullopt;
        const auto e = file.Read(shoff + index * shentsize, minEntry);
        if (!e) return std::nullopt;
        const unsigned char* p = e->data();
        TSection s;
        s.type = static_cast<std::uint32_t>(order.Get(p + 4, 4));
        s.offset = wide ? order.Get(p + 0x18, 8) : order.Get(p + 0x10, 4);
        s.size = wide ? order.Get(p + 0x20, 8) : order.Get(p + 0x14, 4);
        return s;
    };
    // Past 0xff00 sections the count is the size of section 0.
    if (shnum == 0) {
        const auto first = section(0);
        if (!first) return std::nullopt;
        // This count can be any 64-bit value from the file, so it must pass the table check below
        // before the loop uses it.
        shnum = first->size;
    }
    // The whole table must lie inside the file, or the file is damaged.
    if (shnum > kMaxSections || shoff > file.Size() || shnum * shentsize > file.Size() - shoff) return std::nullopt;
    for (std::uint64_t i = 0; i < shnum; ++i) {
        const auto s = section(i);
        if (!s) return std::nullopt;
        // Skipped before the read, so the offset and size of other sections are never looked at
        // and cannot make the search fail.
        if (s->type != kShtNote || s->size > kMaxNoteSection) continue;
        const auto bytes = file.Read(s->offset, s->size);
        // A note section whose range lies outside the file ends the whole search, even if a later
        // section might hold the note.
        if (!bytes) return std::nullopt;
        // Note sections holding only other owners' notes give nullopt here, and the loop goes on.
        if (auto note = FindNote(*bytes, order)) return note;
    }
    return std::nullopt;
}

}  // namespace

// Splits the note at its NULs and then looks up each known key. The parts "CompanyName", "A",
// "FileVersion", "2" give ("Company name", "A") and ("File version", "2").
std::vector<std::pair<std::string, std::string>> ReadDriverVersionStrings(const std::filesystem::path& file) {
    std::vector<std::pair<std::string, std::string>> out;
    const auto note = ReadVersionNote(file);
    if (!note) return out;
    // key NUL value NUL, repeated; a trailing key without its value is dropped.
    std::vector<std::string> parts;
    std::string current;
    // A string is stored only when its NUL arrives, so text after the last NUL is dropped.
    for (unsigned char c : *note) {
        if (c == 0) {
            parts.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it must be emptied before it is
            // filled again.
            current.clear();
        } else {
            current.push_back(static_cast<char>(c));
        }
    }
    // The table drives the outer loop, so the result has the table's order whatever the order in
    // the note. Stepping by 2 compares keys only, never values, and the break makes the first of
    // duplicate keys win.
    for (const TVersionKey& k : kVersionKeys)
        for (std::size_t i = 0; i + 1 < parts.size(); i += 2)
            if (parts[i] == k.key) {
                out.emplace_back(k.caption, parts[i + 1]);
                break;
            }
    return out;
}

// The order matters in the last part: the columns must exist before the grid layout is restored,
// and the header state is saved between the two for comparison.
TDiMrapiDrv::TDiMrapiDrv(QWidget* parent) : QDialog(parent) {
    setObjectName(kClassName);
    setWindowTitle("Channel drivers");
    setMinimumSize(600, 92);
    resize(640, 360);

    cxgrDrivers = new QTreeWidget(this);
    cxgrDrivers->setObjectName("cxgrDrivers");
    cxgrDrivers->setEditTriggers(QAbstractItemView::NoEditTriggers);
    cxgrDrivers->setSelectionBehavior(QAbstractItemView::SelectRows);
    cxgrDrivers->setRootIsDecorated(true);
    cxgrDrivers->header()->setSectionsMovable(false);
    cxgrDrivers->header()->setStretchLastSection(true);

    AcAboutDriver = new QAction("&About driver", this);
    AcAboutDriver->setObjectName("AcAboutDriver");
    AcAboutDriver->setToolTip("About driver");
    AcAboutDriver->setEnabled(false);
    connect(AcAboutDriver, &QAction::triggered, this, [this] { AcAboutDriverExecute(); });

    BtAboutDriver = new QPushButton(AcAboutDriver->text(), this);
    BtAboutDriver->setObjectName("BtAboutDriver");
    BtAboutDriver->setToolTip(AcAboutDriver->toolTip());
    // Without this the button would become the default one when focused, and Enter would no longer
    // go to Close.
    BtAboutDriver->setAutoDefault(false);
    BtAboutDriver->setEnabled(false);
    connect(BtAboutDriver, &QPushButton::clicked, AcAboutDriver, &QAction::trigger);
    // The button is not tied to the action by Qt, so its enabled state is copied at each change.
    // UpdateAboutButton therefore only has to set the action.
    connect(AcAboutDriver, &QAction::changed, this, [this] { BtAboutDriver->setEnabled(AcAboutDriver->isEnabled()); });
    BtClose = new QPushButton("Close", this);
    BtClose->setObjectName("BtClose");
    BtClose->setDefault(true);
    connect(BtClose, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(BtAboutDriver);
    buttons->addStretch();
    buttons->addWidget(BtClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(cxgrDrivers);
    layout->addLayout(buttons);

    connect(cxgrDrivers, &QTreeWidget::currentItemChanged, this, [this] { UpdateAboutButton(); });
    CreateColumns();

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    ui::RestoreFormPlacement(this, kClassName);
    // Taken with the default columns in place. If the restore leaves the state the same, no stored
    // widths are assumed and showEvent sets them.
    const QByteArray before = cxgrDrivers->header()->saveState();
    ui::RestoreGridLayout(cxgrDrivers->header(), kClassName);
    // A stored layout keeps the user's widths.
    widthsSet_ = cxgrDrivers->header()->saveState() != before;
}

// The children still exist while this body runs, so the header can be read. It also runs for a
// dialog that was never shown, as when no driver is found.
TDiMrapiDrv::~TDiMrapiDrv() {
    ui::StoreGridLayout(cxgrDrivers->header(), kClassName);
    ui::StoreFormPlacement(this, kClassName);
}

void TDiMrapiDrv::CreateColumns() {
    cxgrDrivers->setColumnCount(3);
    cxgrDrivers->setHeaderLabels({"Driver Name", "Driver Description", "Driver ID"});
    // Hidden because it only carries the id; FocusedDriverId reads it back from there.
    cxgrDrivers->setColumnHidden(2, true);
    cxgrDrivers->setColumnWidth(0, 60);
    cxgrDrivers->setColumnWidth(1, 100);
}

void TDiMrapiDrv::AddDriverRow(int index) {
    const engine::TDriverItem item = engine::DriverList().GetItem(index);
    std::string name, description;
    // Called before the row is created, so a driver that throws leaves no half-filled row in the
    // tree.
    engine::MrapiDescribeDriver(item.id, 0, name, description);
    auto* row = new QTreeWidgetItem(cxgrDrivers);
    row->setText(0, QString::fromStdString(name));
    row->setText(1, QString::fromStdString(description));
    row->setData(2, Qt::DisplayRole, item.id);
    for (const auto& [caption, value] : ReadDriverVersionStrings(item.fileName)) {
        auto* child = new QTreeWidgetItem(row);
        child->setText(0, QString::fromStdString(caption));
        child->setText(1, QString::fromStdString(value));
    }
}

int TDiMrapiDrv::FocusedDriverId() const {
    const QTreeWidgetItem* item = cxgrDrivers->currentItem();
    // A version row has nothing in column 2, and toInt() would turn that into 0, which could pass
    // for an id; hence the test for a parent.
    if (item == nullptr || item->parent() != nullptr) return -1;
    return item->data(2, Qt::DisplayRole).toInt();
}

void TDiMrapiDrv::UpdateAboutButton() {
    const QTreeWidgetItem* item = cxgrDrivers->currentItem();
    // The same condition as in FocusedDriverId; the two must stay in step, or the action would be
    // enabled for a row that gives -1.
    AcAboutDriver->setEnabled(item != nullptr && item->parent() == nullptr);
}

void TDiMrapiDrv::AcAboutDriverExecute() {
    const int id = FocusedDriverId();
    if (id == -1) return;
    engine::MrapiAboutDriver(id, 0);
}

// The widths are set here and not in the constructor because the viewport has its real width only
// once the dialog is laid out. The flag limits this to the first showing, so widths the user
// changes later are kept.
void TDiMrapiDrv::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (widthsSet_) return;
    widthsSet_ = true;
    // The two shown columns share the width as 60 to 100.
    cxgrDrivers->setColumnWidth(0, cxgrDrivers->viewport()->width() * 60 / 160);
}

namespace {
// A function-local static is built at first use, so the setting can be used even while other
// static objects are being initialised.
std::filesystem::path& DriversFolderSetting() {
    static std::filesystem::path folder;
    return folder;
}
}  // namespace

void SetChannelDriversFolder(std::filesystem::path folder) { DriversFolderSetting() = std::move(folder); }
const std::filesystem::path& ChannelDriversFolder() { return DriversFolderSetting(); }

// All rows are added before exec, so every driver has been asked for its name by the time the
// dialog appears. An exception on the way leaves through the dialog's destructor, which still
// stores the layout.
void ShowChannelDriversDialog(QWidget* parent) {
    TDiMrapiDrv dialog(parent);
    const std::filesystem::path& folder = ChannelDriversFolder();
    // The set folder comes first, then the running program's folder, then the executable's.
    engine::DiscoverDrivers(!folder.empty() ? folder : ui::Program ? ui::Program->ProgramFolder : platform::ExecutableFolder());
    const int count = engine::DriverList().GetCount();
    if (count == 0) {
        ui::ShowBox(parent, ui::TBoxKind::Error, "No Channel driver is installed.");
        return;
    }
    for (int i = 0; i < count; ++i) dialog.AddDriverRow(i);
    dialog.exec();
}

namespace {
// Exceptions derived from std::exception end here in the error handler and do not reach the caller
// of the entry point.
void RegisterChannelDriversDialog() {
    ui::TEntryPoints::Instance().Register<void()>(ui::ep::kChannelDriversDialog, [] {
        try {
            ShowChannelDriversDialog(QApplication::activeWindow());
        } catch (const std::exception& e) {
            ui::HandleWindowError(QApplication::activeWindow(), e);
        }
    });
}
// The program links this library whole, so the entry is there from the start.
const bool kRegistered = (RegisterChannelDriversDialog(), true);
}  // namespace

}  // namespace wizards
