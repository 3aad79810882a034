"""The results of an analysis object."""


class Results(dict):
    """A dictionary whose entries are also attributes: ``results.g`` is
    ``results["g"]``.

    Examples
    --------
    >>> r = Results(g=[1.0])
    >>> r.g == r["g"]
    True
    """

    def __getattr__(self, name):
        try:
            return self[name]
        except KeyError:
            raise AttributeError(name) from None

    def __setattr__(self, name, value):
        self[name] = value

    def __dir__(self):
        return list(self.keys()) + list(super().__dir__())

    def __reduce__(self):
        return (Results, (dict(self),))
