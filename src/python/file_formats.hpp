// The format-specific options of from_file and to_file, shared by System and
// Molecule: XYZ frames turned into systems and molecules (with guessed
// bonds on request), and the checks of guess_bonds, records and residues.
#pragma once

#include <string>

#include "core/records.hpp"
#include "io/sdf.hpp"

namespace zelt::py_api {

// The first frame of an XYZ text as a system: the file's Lattice as cell,
// else the 20 Å cube; with `guess_bonds`, bonds from distances, through the
// periodic images when the file's pbc has any T, plain distances otherwise.
// CoreError "Failed to parse XYZ: {}" for a text the reader refuses.
System system_from_xyz(const std::string& text, bool guess_bonds);

// The same as a molecule: no cell, bonds guessed from plain distances.
MoleculeTemplate molecule_from_xyz(const std::string& text, bool guess_bonds);

// A PDB or GRO text (`format` "pdb" or "gro") as a system: the file's cell,
// else the 20 Å cube; with `guess_bonds`, bonds from distances through the
// periodic images of the file's cell (plain distances when it gives none).
// ValueError for guess_bonds=True with a PDB text whose CONECT records give
// bonds; CoreError "Failed to parse PDB: {}" / "Failed to parse GRO: {}".
System system_from_pdb_or_gro(const std::string& text, const std::string& format, bool guess_bonds);

// The same as a molecule: no cell, bonds guessed from plain distances.
MoleculeTemplate molecule_from_pdb_or_gro(const std::string& text, const std::string& format, bool guess_bonds);

// ValueError for guess_bonds=True with a format whose files carry bonds.
void refuse_guess_bonds(bool guess_bonds, const std::string& format);

// The records option: "molecule" or "system", and other than "molecule"
// only for SDF; ValueError otherwise.
SdfRecords sdf_records_option(const std::string& records, const std::string& format);

// ValueError for residues=True with a format other than MOL2.
void check_residues_option(bool residues, const std::string& format);

// ValueError "Unsupported file format: {}" for a format that to_file does not
// write (for LAMMPS data, naming the method that writes it).
[[noreturn]] void refuse_write_format(const std::string& format);

}  // namespace zelt::py_api
