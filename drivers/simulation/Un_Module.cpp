// The module holds the export layer and pulls the driver in through its contract.
