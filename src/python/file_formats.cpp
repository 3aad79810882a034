#include "python/file_formats.hpp"

#include <algorithm>

#include "core/cell.hpp"
#include "io/gro.hpp"
#include "io/pdb.hpp"
#include "io/xyz.hpp"
#include "python/errors.hpp"
#include "spatial/guess_bonds.hpp"

namespace zelt::py_api {

System system_from_xyz(const std::string& text, bool guess_bonds) {
    XyzFrame frame = unwrap_or_raise(parse_xyz(text), "Failed to parse XYZ: ");
    System s = System::from_cell(frame.lattice ? *frame.lattice : cubic_cell(20.0));
    s.atoms = std::move(frame.atoms);
    if (guess_bonds) {
        const bool periodic = frame.lattice && std::any_of(frame.pbc.begin(), frame.pbc.end(), [](bool p) { return p; });
        s.bonds = zelt::guess_bonds(periodic ? s.cell : Cell::open(), s.atoms);
    }
    return s;
}

MoleculeTemplate molecule_from_xyz(const std::string& text, bool guess_bonds) {
    XyzFrame frame = unwrap_or_raise(parse_xyz(text), "Failed to parse XYZ: ");
    MoleculeTemplate m;
    m.atoms = std::move(frame.atoms);
    if (guess_bonds) m.bonds = zelt::guess_bonds(Cell::open(), m.atoms);
    return m;
}

namespace {

System read_pdb_or_gro(const std::string& text, const std::string& format, bool guess_bonds, bool& cell_given) {
    System s = format == "pdb" ? unwrap_or_raise(parse_pdb(text, &cell_given), "Failed to parse PDB: ")
                               : unwrap_or_raise(parse_gro(text, &cell_given), "Failed to parse GRO: ");
    if (guess_bonds && !s.bonds.empty())
        throw ValueError("guess_bonds=True is for files without bonds, and this PDB file has CONECT records");
    return s;
}

}  // namespace

System system_from_pdb_or_gro(const std::string& text, const std::string& format, bool guess_bonds) {
    bool cell_given = false;
    System s = read_pdb_or_gro(text, format, guess_bonds, cell_given);
    if (guess_bonds) s.bonds = zelt::guess_bonds(cell_given ? s.cell : Cell::open(), s.atoms);
    return s;
}

MoleculeTemplate molecule_from_pdb_or_gro(const std::string& text, const std::string& format, bool guess_bonds) {
    bool cell_given = false;
    System s = read_pdb_or_gro(text, format, guess_bonds, cell_given);
    MoleculeTemplate m{std::move(s.atoms), std::move(s.bonds)};
    if (guess_bonds) m.bonds = zelt::guess_bonds(Cell::open(), m.atoms);
    return m;
}

void refuse_guess_bonds(bool guess_bonds, const std::string& format) {
    if (guess_bonds)
        throw ValueError("guess_bonds=True is for formats that carry no bonds, and " + format +
                         " files carry their own");
}

SdfRecords sdf_records_option(const std::string& records, const std::string& format) {
    if (records != "molecule" && records != "system")
        throw ValueError("records must be 'molecule' or 'system', not '" + records + "'");
    if (records != "molecule" && format != "sdf")
        throw ValueError("records is only for SDF files, not " + (format.empty() ? std::string("''") : format));
    return records == "system" ? SdfRecords::system : SdfRecords::molecule;
}

void check_residues_option(bool residues, const std::string& format) {
    if (residues && format != "mol2")
        throw ValueError("residues=True is only for MOL2 files, not " + (format.empty() ? std::string("''") : format));
}

void refuse_write_format(const std::string& format) {
    if (format == "lammps-data")
        throw ValueError("Unsupported file format: lammps-data (System.to_lammps writes LAMMPS data files)");
    throw ValueError("Unsupported file format: " + format);
}

}  // namespace zelt::py_api
