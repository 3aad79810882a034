"""An ASE calculator with the force field that ``System.relax`` uses."""
import copy
import numbers

from . import _zelt

try:
    from ase.calculators.calculator import Calculator as _AseCalculator, all_changes as _all_changes
except ImportError:  # ASE is optional: the class then refuses to be built
    _AseCalculator = object
    _all_changes = ()

#: One kcal/mol in eV (ASE's energy unit).
KCAL_PER_MOL_IN_EV = 0.0433641


class Calculator(_AseCalculator):
    """ASE calculator: energies and forces of zelt's force field.

    The force-field types and the bonded topology come from `system`, once,
    when the calculator is built; positions and cell come from the ``Atoms``
    object the calculator is attached to, at every calculation. Energies
    are in eV, forces in eV/Å and the stress in eV/Å³ in ASE's order
    (xx, yy, zz, yz, xz, xy), positive under tension (1 kcal/mol =
    0.0433641 eV): ASE's constant-pressure integrators and cell filters
    work with it.

    Parameters
    ----------
    system : zelt.System
        The system whose atoms, bonds and force-field types are used. The
        ``Atoms`` must have the same number of atoms with the same chemical
        symbols, in the same order (``system.to_ase()`` gives such atoms).
    cutoff : float, optional
        Non-bonded cutoff in Å (default 6.0), as in ``System.relax``.
    num_threads : int, optional
        0 automatic (parallel from 1,000 atoms), 1 serial, 2 or more a
        private pool of that many threads, kept for the calculator's life.
    coulomb : {None, "ewald", "pme", "dsf"}, optional
        Electrostatics between the charges of `system`, as for
        ``System.compute_energy`` (default None: none).
    coulomb_accuracy : float, optional
        Relative accuracy of "ewald" and "pme" (from 1e-10 to 1, default 1e-5).
    **kwargs
        Passed on to ASE's ``Calculator`` (for example ``label``).

    Raises
    ------
    ImportError
        If ASE cannot be imported.
    TypeError
        If `system` is not a ``zelt.System``, `cutoff` not a real number or
        `num_threads` not a non-negative int.
    ValueError
        If `cutoff` is not a positive finite number, a position or the cell
        of `system` is not finite, its cell has zero volume, or the force
        field cannot type an atom of `system` (the message names it), or
        `coulomb` is asked for while every charge is 0; at calculation time,
        if the atoms do not match the system, a position is not finite,
        their cell is degenerate or, with electrostatics, narrower than
        twice the cutoff.
    PropertyNotImplementedError
        For the stress of atoms without periodicity.
    RuntimeError
        If a worker pool of `num_threads` threads cannot be built.

    Notes
    -----
    The calculator pickles (so do ``Atoms`` that hold it): the system is
    saved with it and the engine built again when it is loaded.

    Examples
    --------
    >>> atoms = system.to_ase()
    >>> atoms.calc = zelt.Calculator(system)
    >>> ase.optimize.FIRE(atoms).run(fmax=0.05)
    """

    __module__ = "zelt"
    implemented_properties = ["energy", "free_energy", "forces", "stress"]

    def __init__(self, system, cutoff=6.0, num_threads=0, coulomb=None, coulomb_accuracy=1e-5, **kwargs):
        if _AseCalculator is object:
            raise ImportError("zelt.Calculator needs ASE, which cannot be imported here")
        if not isinstance(system, _zelt.System):
            raise TypeError(f"system must be a zelt.System, not '{type(system).__name__}'")
        if isinstance(cutoff, (str, bytes, bool)) or not isinstance(cutoff, numbers.Real):
            raise TypeError(f"cutoff must be a real number, not '{type(cutoff).__name__}'")
        if isinstance(num_threads, bool) or not isinstance(num_threads, numbers.Integral) or num_threads < 0:
            raise TypeError(f"num_threads must be a non-negative int, not {num_threads!r}")
        # A copy: the calculator keeps the types and bonds it was built with,
        # and rebuilds its engine from them when it is unpickled.
        self._system = copy.copy(system)
        self._cutoff = float(cutoff)
        self._num_threads = int(num_threads)
        self._coulomb = coulomb
        self._coulomb_accuracy = coulomb_accuracy
        self._engine = self._make_engine()
        self._numbers = _expected_numbers(self._system)
        super().__init__(**kwargs)

    # ---- pickling: everything but the engine, which is built again ----

    def __getstate__(self):
        state = self.__dict__.copy()
        del state["_engine"]
        return state

    def __setstate__(self, state):
        # Calculators pickled before electrostatics have none.
        self.__dict__.update({"_coulomb": None, "_coulomb_accuracy": 1e-5})
        self.__dict__.update(state)
        self._engine = self._make_engine()

    def _make_engine(self):
        return _zelt._ForceField(self._system, self._cutoff, self._num_threads, self._coulomb,
                                 self._coulomb_accuracy)

    def calculate(self, atoms=None, properties=("energy",), system_changes=_all_changes):
        """Compute the energy and the forces of `atoms`, and the stress when asked.

        Parameters
        ----------
        atoms : ase.Atoms, optional
            The atoms to compute; by default those last given.
        properties : sequence of str
            Requested properties; energy and forces are always computed,
            the stress when it is among them.
        system_changes : sequence of str
            What changed since the last calculation (ASE's bookkeeping).

        Raises
        ------
        ValueError
            If the atoms' count or chemical symbols differ from the system's,
            if their periodicity is partial, or if a periodic cell has zero
            volume.
        """
        _check_atoms(atoms)
        super().calculate(atoms, properties, system_changes)
        try:
            atoms = self.atoms
            self._check(atoms)
            pbc = atoms.pbc
            if pbc.all():
                cell = atoms.cell.array
            elif not pbc.any():
                cell = None
            else:
                raise ValueError("zelt.Calculator needs atoms periodic along all three cell vectors or along none, "
                                 "got pbc={}".format(pbc.tolist()))
            want_stress = "stress" in properties
            if want_stress and cell is None:
                from ase.calculators.calculator import PropertyNotImplementedError

                raise PropertyNotImplementedError("zelt.Calculator gives a stress only for atoms periodic along "
                                                  "all three cell vectors")
            energy, forces, stress = self._engine.evaluate(atoms.positions, cell, KCAL_PER_MOL_IN_EV, want_stress)
        except BaseException:
            # Nothing of the refused atoms is kept: the next call checks its
            # atoms afresh instead of taking them for the ones last computed.
            self.atoms = None
            self.results = {}
            raise
        energy *= KCAL_PER_MOL_IN_EV
        self.results["energy"] = energy
        self.results["free_energy"] = energy
        self.results["forces"] = forces
        if stress is not None:
            # ASE's Voigt order: xx, yy, zz, yz, xz, xy.
            self.results["stress"] = stress.flat[[0, 4, 8, 5, 2, 1]].copy()

    def get_property(self, name, atoms=None, allow_calculation=True):
        """ASE's property lookup, after a check that `atoms` are ASE Atoms."""
        _check_atoms(atoms)
        return super().get_property(name, atoms, allow_calculation)

    def _check(self, atoms):
        # Every calculation: ASE's bookkeeping of what changed compares with
        # the atoms of the last call, which may be atoms this check refused.
        n = self._engine.n_atoms
        if len(atoms) != n:
            raise ValueError("zelt.Calculator was built for a system of {} atoms; these atoms number {}".format(
                n, len(atoms)))
        differ = (atoms.numbers != self._numbers).nonzero()[0]
        if len(differ):
            from ase.data import chemical_symbols

            i = int(differ[0])
            expected = int(self._numbers[i])
            raise ValueError("zelt.Calculator was built for other atoms: atom {} is {} here but {} in the system "
                             "({} atoms differ)".format(i, atoms.get_chemical_symbols()[i],
                                                        chemical_symbols[expected] if expected >= 0 else "unknown",
                                                        len(differ)))


def _check_atoms(atoms):
    from ase import Atoms

    if atoms is not None and not isinstance(atoms, Atoms):
        raise TypeError(f"atoms must be an ase.Atoms, not '{type(atoms).__name__}'")


def _expected_numbers(system):
    """The atomic numbers that ``system.to_ase()`` gives, by ASE's own table
    (-1 for a symbol ASE does not know, which no atoms can match)."""
    import numpy as np
    from ase.data import atomic_numbers

    return np.array([atomic_numbers.get(s, -1) for s in system.get_chemical_symbols()], dtype=np.int64)
